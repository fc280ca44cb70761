// The npm onvif client, which nobody here wrote, drives our simulated camera: connect with
// credentials, device information, profiles, stream and snapshot URIs, PTZ continuous move and
// stop, presets by token (also on a camera that chooses its own tokens), imaging settings and
// the video encoder configuration, and WS-Discovery when run inside a private network namespace.
//
// Environment: KESTRINE_DEVSIM, the kestrine-devsim executable; KESTRINE_ONVIF_DISCOVERY=1 when
// the test runs in a namespace of its own (see run-test), where probing the group is safe.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const readline = require('node:readline');
const { Cam, Discovery } = require('onvif/promises');

const devsim = process.env.KESTRINE_DEVSIM;
const discovery = process.env.KESTRINE_ONVIF_DISCOVERY === '1';
const user = 'admin';
const password = 'secret';

// Starts the simulated camera; resolves with its device service URL once it listens.
function startCamera(extra = []) {
    const args = ['onvif', '--address', '127.0.0.1', '--port', '0', '--user', user,
                  '--password', password, '--seconds', '120', ...extra];
    if (discovery && extra.length === 0) args.push('--discovery');
    const child = spawn(devsim, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: child.stdout });
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('the simulated camera did not start')),
                                 10000);
        child.on('exit', (code) => reject(new Error(`the simulated camera exited with ${code}`)));
        lines.on('line', (line) => {
            const listening = /^onvif listening on (\S+)/.exec(line);
            if (!listening) return;
            clearTimeout(timer);
            resolve({ child, url: new URL(listening[1]) });
        });
    });
}

function connect(url, pass) {
    return new Cam({
        hostname: url.hostname,
        port: Number(url.port),
        path: url.pathname,
        username: user,
        password: pass,
        timeout: 5000,
    });
}

describe('npm onvif client against the simulated camera', () => {
    let camera;
    let cam;

    before(async () => {
        assert.ok(devsim, 'KESTRINE_DEVSIM names the simulator');
        camera = await startCamera();
        cam = connect(camera.url, password);
        await cam.connect();
    });

    after(() => {
        if (camera) camera.child.kill('SIGTERM');
    });

    it('reads the profile with its video source, encoder and PTZ configuration', async () => {
        const profiles = await cam.getProfiles();
        assert.equal(profiles.length, 2);
        assert.equal(profiles[1].$.token, 'profile_2');
        const profile = profiles[0];
        assert.equal(profile.$.token, 'profile_1');
        assert.equal(profile.videoSourceConfiguration.sourceToken, 'video_src_1');
        assert.equal(profile.videoEncoderConfiguration.$.token, 'encoder_1');
        assert.equal(profile.PTZConfiguration.$.token, 'ptz_conf_1');
        // connect() picked it as the default and found its video source.
        assert.equal(cam.activeSource.profileToken, 'profile_1');
        assert.equal(cam.activeSource.sourceToken, 'video_src_1');
    });

    it('reads the device information', async () => {
        const info = await cam.getDeviceInformation();
        assert.equal(info.manufacturer, 'Kestrine');
        assert.equal(info.model, 'DEVSIM-PTZ');
        assert.equal(info.serialNumber, 'SIM0001');
    });

    it('reads the stream and snapshot URIs of a profile', async () => {
        const stream = await cam.getStreamUri({ protocol: 'RTSP' });
        assert.equal(stream.uri, 'rtsp://127.0.0.1:554/stream/profile_1');
        const snapshot = await cam.getSnapshotUri({ profileToken: 'profile_2' });
        assert.match(snapshot.uri, /^http:\/\/127\.0\.0\.1:\d+\/onvif\/snapshot\.jpg\?profile=profile_2$/);
        await assert.rejects(cam.getStreamUri({ protocol: 'RTSP', profileToken: 'nope' }));
    });

    it('moves continuously and stops', async () => {
        await cam.continuousMove({ x: 0.5, y: -0.25, zoom: 0 });
        let status = await cam.getStatus();
        assert.equal(status.moveStatus.panTilt, 'MOVING');
        assert.ok(status.position.x > 0, `pan ${status.position.x}`);
        assert.ok(status.position.y < 0, `tilt ${status.position.y}`);
        await cam.stop();
        status = await cam.getStatus();
        assert.equal(status.moveStatus.panTilt, 'IDLE');
    });

    it('sets a preset, leaves it and goes back to it', async () => {
        await cam.setPreset({ presetName: 'door' });
        const presets = await cam.getPresets();
        assert.ok(presets.door, `presets ${JSON.stringify(presets)}`);
        const token = presets.door.$.token;
        const at = (await cam.getStatus()).position;

        await cam.gotoHomePosition({});
        assert.equal((await cam.getStatus()).position.x, 0);
        await cam.gotoPreset({ preset: token });
        const back = (await cam.getStatus()).position;
        assert.equal(back.x, at.x);
        assert.equal(back.y, at.y);
    });

    it('keeps presets by the token the camera chose, and refuses an unknown token', async () => {
        const own = await startCamera(['--preset-tokens', 'uuid']);
        try {
            const other = connect(own.url, password);
            await other.connect();
            // A token that names no preset yet is refused.
            await assert.rejects(other.setPreset({ presetName: 'gate', presetToken: '7' }));
            await other.setPreset({ presetName: 'gate' });
            const presets = await other.getPresets();
            const token = presets.gate.$.token;
            assert.match(token, /^[0-9a-f]{8}-[0-9a-f]{4}-/);
            await other.gotoPreset({ preset: token });
            await other.removePreset({ presetToken: token });
            assert.deepEqual(Object.keys(await other.getPresets()), []);
            await assert.rejects(other.gotoPreset({ preset: token }));
        } finally {
            own.child.kill('SIGTERM');
        }
    });

    it('reads the imaging settings of the video source', async () => {
        const settings = await cam.getImagingSettings();
        assert.equal(settings.brightness, 50);
        assert.equal(settings.contrast, 50);
        assert.equal(settings.exposure.mode, 'AUTO');
        assert.equal(settings.whiteBalance.mode, 'AUTO');
    });

    it('reads the video encoder configuration', async () => {
        const configuration = await cam.getVideoEncoderConfiguration('encoder_1');
        assert.equal(configuration.$.token, 'encoder_1');
        assert.equal(configuration.encoding, 'H264');
        assert.equal(configuration.resolution.width, 1920);
        assert.equal(configuration.resolution.height, 1080);
        assert.equal(configuration.rateControl.frameRateLimit, 25);
        assert.equal(configuration.H264.govLength, 50);
    });

    it('is refused with a wrong password', async () => {
        const intruder = connect(camera.url, 'wrong');
        await assert.rejects(intruder.connect());
    });

    it('is found by WS-Discovery', { skip: !discovery && 'needs a network namespace' },
       async () => {
           Discovery.on('error', () => {});
           const found = await Discovery.probe({ timeout: 2000 });
           const ours = found.filter((c) => c.hostname === '127.0.0.1' &&
                                              Number(c.port) === Number(camera.url.port));
           assert.equal(ours.length, 1, `found ${found.map((c) => c.hostname + ':' + c.port)}`);
           assert.equal(ours[0].path, '/onvif/device_service');
           // The found camera, at the address it announced, with credentials.
           const foundCam =
               connect(new URL(`http://${ours[0].hostname}:${ours[0].port}${ours[0].path}`),
                       password);
           await foundCam.connect();
           assert.equal((await foundCam.getProfiles())[0].$.token, 'profile_1');
       });
});
