// The npm onvif client's side of kestrine-bench-onvif-requests: connects to the camera, reads
// the imaging settings once (its first operation), then COUNT times more, and prints
// "<milliseconds for the COUNT reads>".
//
// node onvif-npm-bench.js DEVICE-URL USER PASSWORD COUNT [digest]   (NODE_PATH: node_modules)
// With "digest" the client logs in by HTTP digest only, as the camera then demands.
'use strict';

const { Cam } = require('onvif/promises');

async function main() {
    const [url, user, password, countText, login] = process.argv.slice(2);
    const address = new URL(url);
    const cam = new Cam({
        hostname: address.hostname,
        port: Number(address.port),
        path: address.pathname,
        username: user,
        password,
        timeout: 5000,
        useWSSecurity: login !== 'digest',
    });
    await cam.connect();
    await cam.getImagingSettings();
    const count = Number(countText);
    const start = process.hrtime.bigint();
    for (let i = 0; i < count; ++i) await cam.getImagingSettings();
    const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
    process.stdout.write(`${elapsed}\n`);
}

main().catch((error) => {
    process.stderr.write(`${error}\n`);
    process.exit(1);
});
