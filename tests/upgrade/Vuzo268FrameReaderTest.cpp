/*
 * Checks Vuzo268FrameReader, which pulls answer frames out of a byte stream. A frame is a
 * four-byte magic, then three big-endian words (command, a zero word, payload length), then the
 * payload. Feed takes some of the bytes it is offered, at least one, and returns how many. When a
 * frame completes, has_frame and the accessors describe it until the next Feed. Bytes that cannot
 * start a frame are counted by skipped(). Each case is fed cut at every offset and byte by byte,
 * and must give the same frames.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Kestrine/upgrade/Vuzo268FrameReader.h"
#include "devsim/ByteLayout.h"

using kestrine::Vuzo268FrameReader;
using kestrine::test::Hex;
using kestrine::test::Text;
using Bytes = std::vector<uint8_t>;

namespace {

// Equality and printing let EXPECT_EQ compare and show whole frame lists.
struct Frame {
    uint32_t command;
    Bytes payload;
    bool operator==(const Frame& other) const {
        return command == other.command && payload == other.payload;
    }
};

std::ostream& operator<<(std::ostream& out, const Frame& f) {
    return out << "{command " << f.command << ", " << f.payload.size() << " payload bytes}";
}

// A 16-byte header, then the payload: the magic, then command, 0 and the payload size, each most
// significant byte first.
Bytes Build(uint32_t command, const Bytes& payload) {
    Bytes bytes = Hex("49 4E 46 00");
    for (uint32_t word : {command, 0u, static_cast<uint32_t>(payload.size())}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(word >> shift));
    }
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Feeds the pieces in turn as a read callback would, collecting every frame.
std::vector<Frame> FeedPieces(Vuzo268FrameReader& reader, const std::vector<Bytes>& pieces) {
    std::vector<Frame> frames;
    for (const Bytes& piece : pieces) {
        size_t at = 0;
        // Each Feed takes at least one byte, so this ends.
        while (at < piece.size()) {
            const size_t taken = reader.Feed(piece.data() + at, piece.size() - at);
            EXPECT_GE(taken, 1u);
            // Guards against an endless loop should Feed ever take nothing.
            if (taken == 0) break;
            at += taken;
            EXPECT_LE(reader.size(), Vuzo268FrameReader::kCapacity);
            if (reader.has_frame()) {
                frames.push_back(
                    {reader.command(),
                     Bytes(reader.payload(), reader.payload() + reader.payload_size())});
            }
        }
    }
    return frames;
}

// Answers whose sizes the tests rely on: 20, 24 and 20 bytes.
const Bytes kLoginOk = Build(2, Hex("00 00 00 00"));
const Bytes kReady = Build(6, Hex("00 00 00 00 00 00 00 01"));
const Bytes kReboot = Build(8, Hex("00 00 00 00"));

TEST(Vuzo268FrameReaderTest, FramesComeOutWhole) {
    // Four zero bytes, then the version text, zero-padded to 56 bytes.
    Bytes version_payload = Text("V2.6.8");
    version_payload.insert(version_payload.begin(), 4, 0);
    version_payload.resize(56, 0);
    // 1008 payload bytes is the largest accepted. oversize announces 1009 (03 F1) with no payload
    // behind it, so its 16 header bytes are skipped and the reader then finds kReboot.
    const Bytes largest(1008, 0xA5);
    Bytes oversize = Build(6, Bytes());
    oversize[12] = 0x00;
    oversize[13] = 0x00;
    oversize[14] = 0x03;
    oversize[15] = 0xF1;  // 1009 payload bytes announced
    // Changing one magic byte makes the whole 20-byte frame noise, since its payload holds no
    // magic either.
    Bytes bad_magic = kLoginOk;
    bad_magic[2] = 'X';

    const struct Case {
        const char* what;
        Bytes input;
        std::vector<Frame> frames;
        size_t skipped;
    } cases[] = {
        {"login answer", kLoginOk, {{2, Hex("00 00 00 00")}}, 0},
        {"version answer", Build(4, version_payload), {{4, version_payload}}, 0},
        {"the largest payload", Build(6, largest), {{6, largest}}, 0},
        {"two in one read",
         Join({kReady, kReboot}),
         {{6, Hex("00 00 00 00 00 00 00 01")}, {8, Hex("00 00 00 00")}},
         0},
        {"an empty payload, then an answer",
         Join({Build(99, Bytes()), kLoginOk}),
         {{99, Bytes()}, {2, Hex("00 00 00 00")}},
         0},
        {"garbage ahead", Join({Text("junk!"), kLoginOk}), {{2, Hex("00 00 00 00")}}, 5},
        {"a broken magic ahead", Join({Text("IN"), kLoginOk}), {{2, Hex("00 00 00 00")}}, 2},
        {"a bad magic",
         Join({bad_magic, kReady}),
         {{6, Hex("00 00 00 00 00 00 00 01")}},
         bad_magic.size()},
        {"an oversize length", Join({oversize, kReboot}), {{8, Hex("00 00 00 00")}}, 16},
        {"a header without its payload", Bytes(kReady.begin(), kReady.end() - 1), {}, 0},
    };
    for (const Case& c : cases) {
        // Whole, cut at every offset, and byte by byte.
        for (size_t cut = 0; cut <= c.input.size(); ++cut) {
            Vuzo268FrameReader reader;
            const Bytes first(c.input.begin(), c.input.begin() + static_cast<long>(cut));
            const Bytes second(c.input.begin() + static_cast<long>(cut), c.input.end());
            EXPECT_EQ(FeedPieces(reader, {first, second}), c.frames) << c.what << ", cut " << cut;
            // A header still waiting for its payload is kept, not skipped, so that case counts 0.
            EXPECT_EQ(reader.skipped(), c.skipped) << c.what << ", cut " << cut;
        }
        std::vector<Bytes> bytes;
        for (uint8_t b : c.input) bytes.push_back(Bytes{b});
        Vuzo268FrameReader reader;
        EXPECT_EQ(FeedPieces(reader, bytes), c.frames) << c.what << ", byte by byte";
    }
}

// 16 header bytes plus a 4-byte payload.
TEST(Vuzo268FrameReaderTest, AnAnswerInTwoHalvesComesOutOnceAfterTheSecond) {
    ASSERT_EQ(kLoginOk.size(), 20u);
    Vuzo268FrameReader reader;
    EXPECT_EQ(reader.Feed(kLoginOk.data(), 10), 10u);
    EXPECT_FALSE(reader.has_frame());
    EXPECT_EQ(reader.Feed(kLoginOk.data() + 10, 10), 10u);
    ASSERT_TRUE(reader.has_frame());
    EXPECT_EQ(reader.command(), 2u);
    // The next feed drops it.
    EXPECT_EQ(reader.Feed(kReboot.data(), 1), 1u);
    EXPECT_FALSE(reader.has_frame());
}

// "INF" repeated never completes a magic, and the reader must not let such bytes pile up in its
// window.
TEST(Vuzo268FrameReaderTest, EndlessGarbageHoldsNoMoreThanAMagic) {
    Vuzo268FrameReader reader;
    // "INF" again and again never completes a magic; the reader keeps at most its prefix.
    const Bytes noise = Join({Text("INFINF"), Hex("49 4E 46 01"), Text("no frame here")});
    size_t fed = 0;
    for (int round = 0; round < 2000; ++round) {
        size_t at = 0;
        while (at < noise.size()) at += reader.Feed(noise.data() + at, noise.size() - at);
        fed += noise.size();
        ASSERT_FALSE(reader.has_frame());
        // At most three bytes, a possible start of a magic, stay held.
        ASSERT_LT(reader.size(), 4u);
    }
    // Every byte fed is either skipped or still held; none is lost or counted twice.
    EXPECT_EQ(reader.skipped() + reader.size(), fed);
    // And it still finds the next answer.
    const std::vector<Frame> frames = FeedPieces(reader, {kLoginOk});
    EXPECT_EQ(frames, (std::vector<Frame>{{2, Hex("00 00 00 00")}}));
}

}  // namespace
