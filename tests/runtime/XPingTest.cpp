#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Kestrine/runtime/IcmpEcho.h"
#include "Kestrine/runtime/XLog.h"
#include "Kestrine/runtime/XPing.h"
#include "support/PingRecorder.h"

using kestrine::IcmpEcho;
using kestrine::test::PingRecorder;
using Verdict = kestrine::IcmpEcho::Verdict;
using Bytes = std::vector<uint8_t>;

namespace {

// A 16-bit field whose bytes in memory are {first, second}, whatever the host's byte order.
uint16_t FromBytes(uint8_t first, uint8_t second) {
    // memcpy keeps the bytes in the order given, so FromBytes(0x34, 0x12) is what a field holding
    // 34 12 on the wire reads as in memory, whatever the host's byte order.
    const uint8_t bytes[2] = {first, second};
    uint16_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

Bytes ChecksumBytes(const Bytes& data) {
    // Returns the checksum's two bytes in the order they would sit in a packet, so the
    // expectations below are written as wire bytes.
    const uint16_t sum = IcmpEcho::CheckSum(data.data(), data.size());
    Bytes out(2);
    std::memcpy(out.data(), &sum, 2);
    return out;
}

// Eight header bytes (type 8, code 0, checksum, identifier, sequence) followed by the 32-byte
// payload make the 40 bytes of kRequestSize.
TEST(IcmpEchoTest, RequestIsTheFortyBytesWithAVerifyingChecksum) {
    uint8_t request[IcmpEcho::kRequestSize];
    IcmpEcho::BuildRequest(FromBytes(0x34, 0x12), FromBytes(0xcd, 0xab), request);
    const Bytes expected = {0x08, 0x00, 0x55, 0x9e, 0x34, 0x12, 0xcd, 0xab, 'a', 'b',
                            'c',  'd',  'e',  'f',  'g',  'h',  'i',  'j',  'k', 'l',
                            'm',  'n',  'o',  'p',  'g',  'r',  's',  't',  'u', 'v',
                            'w',  'a',  'b',  'c',  'd',  'e',  'f',  'g',  'h', 'i'};
    EXPECT_EQ(Bytes(request, request + sizeof(request)), expected);
    EXPECT_EQ(IcmpEcho::CheckSum(request, sizeof(request)), 0) << "a receiver's check sums to 0";
}

// Worked cases: {0x01} is padded to the word 01 00, whose complement is fe ff. Empty data sums to
// 0, which complements to ff ff. ff ff + ff ff = 1 ff fe folds to ff ff, whose complement is 00
// 00.
TEST(IcmpEchoTest, ChecksumFoldsCarriesAndPadsAnOddByte) {
    struct Case {
        Bytes data;
        Bytes sum;
    };
    const Case cases[] = {
        {{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, {0x22, 0x0d}},
        {{0x01}, {0xfe, 0xff}},
        {{}, {0xff, 0xff}},
        {{0xff, 0xff, 0xff, 0xff}, {0x00, 0x00}},
    };
    for (const Case& c : cases) EXPECT_EQ(ChecksumBytes(c.data), c.sum);
}

// An echo reply as a raw socket receives it: a 20-byte IP header (time-to-live 64), then the
// ICMP message with identifier 34 12, sequence 07 00 and the request's payload.
Bytes RawReply() {
    Bytes bytes = {0x45, 0x00, 0x00, 0x3c, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01,
                   0x00, 0x00, 0x7f, 0x00, 0x00, 0x01, 0x7f, 0x00, 0x00, 0x01,
                   0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x07, 0x00};
    // Appends the same 32 payload bytes the request carries, giving 20 + 8 + 32 = 60 bytes.
    bytes.insert(bytes.end(), IcmpEcho::kPayload, IcmpEcho::kPayload + 32);
    return bytes;
}

Bytes Edited(Bytes bytes, size_t at, std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) bytes[at++] = v;
    return bytes;
}

Bytes Cut(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

Bytes WithoutIpHeader(const Bytes& bytes) { return Bytes(bytes.begin() + 20, bytes.end()); }

// Sets the header-length nibble to 6 (24 bytes) and inserts four option bytes, so the parser must
// find the ICMP message by that length rather than at a fixed offset of 20.
Bytes WithOptions(const Bytes& bytes) {
    Bytes out(bytes.begin(), bytes.begin() + 20);
    out[0] = 0x46;
    out.insert(out.end(), {0x01, 0x01, 0x01, 0x00});
    out.insert(out.end(), bytes.begin() + 20, bytes.end());
    return out;
}

// Payload counts: "headers only" cuts at 28 = 20 + 8, leaving 0. "payload cut short" cuts at 38,
// leaving 10. A zero at offset 33 is payload byte 5, so the count stops at 5. Header lengths 0x4f
// (60 bytes in a 40-byte buffer), 0x44 (16) and 0x40 (0) are all rejected. "part of an ICMP
// header" still reports ttl 64, because the IP header was complete.
TEST(IcmpEchoTest, ParseReplyJudgesEachMessageWithoutReadingPastIt) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool ip_header;
        Verdict verdict;
        int ttl;
        int payload;
    };
    const Bytes raw = RawReply();
    const Case cases[] = {
        {"raw reply", raw, true, Verdict::kAccepted, 64, 32},
        {"datagram reply", WithoutIpHeader(raw), false, Verdict::kAccepted, -1, 32},
        {"IP options", WithOptions(raw), true, Verdict::kAccepted, 64, 32},
        {"headers only", Cut(raw, 28), true, Verdict::kAccepted, 64, 0},
        {"payload cut short", Cut(raw, 38), true, Verdict::kAccepted, 64, 10},
        {"zero in the payload", Edited(raw, 33, {0}), true, Verdict::kAccepted, 64, 5},
        {"empty", {}, true, Verdict::kTruncated, -1, 0},
        {"part of an IP header", Cut(raw, 19), true, Verdict::kTruncated, -1, 0},
        {"part of an ICMP header", Cut(raw, 27), true, Verdict::kTruncated, 64, 0},
        {"datagram of 7 bytes", Cut(WithoutIpHeader(raw), 7), false, Verdict::kTruncated, -1, 0},
        {"header length past the data", Edited(Cut(raw, 40), 0, {0x4f}), true,
         Verdict::kBadHeaderLength, -1, 0},
        {"header length below 20", Edited(raw, 0, {0x44}), true, Verdict::kBadHeaderLength, -1, 0},
        {"header length 0", Edited(raw, 0, {0x40}), true, Verdict::kBadHeaderLength, -1, 0},
        {"echo request", Edited(raw, 20, {8}), true, Verdict::kNotEchoReply, 64, 32},
        {"unreachable", Edited(raw, 20, {3, 1}), true, Verdict::kNotEchoReply, 64, 32},
        {"other process", Edited(raw, 24, {0x35}), true, Verdict::kOtherIdentifier, 64, 32},
        {"earlier request", Edited(raw, 26, {0x06}), true, Verdict::kOtherSequence, 64, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An allocation of exactly the message's size, so that a read beyond it is reported.
        auto data = std::make_unique<uint8_t[]>(c.bytes.size());
        std::copy(c.bytes.begin(), c.bytes.end(), data.get());
        IcmpEcho::Reply reply;
        const Verdict verdict =
            IcmpEcho::ParseReply(data.get(), c.bytes.size(), c.ip_header, FromBytes(0x34, 0x12),
                                 FromBytes(0x07, 0x00), &reply);
        // Compares the verdicts' names so that a failing case prints readable names instead of
        // enum numbers.
        EXPECT_EQ(IcmpEcho::ToString(verdict), std::string(IcmpEcho::ToString(c.verdict)));
        EXPECT_EQ(reply.ttl, c.ttl);
        EXPECT_EQ(reply.bytes, c.payload);
        if (verdict == Verdict::kAccepted) {
            EXPECT_EQ(reply.identifier, FromBytes(0x34, 0x12));
            EXPECT_EQ(reply.sequence, FromBytes(0x07, 0x00));
        }
    }
}

// Percent lost truncates: 3 sent with 1 received is 200/3 = 66.67, giving 66. Nothing sent gives
// -1. The last case would exceed int32 if 1999999999 were multiplied by 100 first. AverageTime(11,
// 4) is 2.75, truncated to 2, and a count of 0 gives 0 instead of dividing.
TEST(IcmpEchoTest, StatisticsTruncateAndNeverOverflow) {
    struct Case {
        int32_t sent, received, loss;
    };
    const Case losses[] = {{0, 0, -1}, {4, 3, 25},  {4, 4, 0},   {4, 0, 100},
                           {3, 1, 66}, {10, 3, 70}, {1, 0, 100}, {2000000000, 1, 99}};
    for (const Case& c : losses) {
        EXPECT_EQ(IcmpEcho::LossPercent(c.sent, c.received), c.loss)
            << c.received << " of " << c.sent;
    }
    EXPECT_EQ(IcmpEcho::AverageTime(0, 0), 0);
    EXPECT_EQ(IcmpEcho::AverageTime(5, 0), 0);
    EXPECT_EQ(IcmpEcho::AverageTime(11, 4), 2);
}

// A fresh object reports -1 loss, the same value LossPercent gives for nothing sent.
TEST(XPingTest, NewObjectHasNoStatistics) {
    XPing ping;
    EXPECT_EQ(ping.SendPacketNums(), 0);
    EXPECT_EQ(ping.RecvPacketNums(), 0);
    EXPECT_EQ(ping.LossPacketNums(), 0);
    EXPECT_EQ(ping.LossPacketPercent(), -1);
    EXPECT_EQ(ping.MinTime(), 0);
    EXPECT_EQ(ping.MaxTime(), 0);
    EXPECT_EQ(ping.AverageTime(), 0);
}

// Attempt 0 skips Init, and attempts 1 and 2 pass nullptr and "". In all three, Start must invoke
// the finish callback synchronously on this thread and send nothing.
TEST(XPingTest, StartWithoutASuccessfulInitFinishesAtOnceOnTheCallersThread) {
    // No Init at all, then the two addresses Init refuses.
    const char* const refused[] = {nullptr, ""};
    for (int attempt = 0; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        XPing ping;
        PingRecorder recorder;
        recorder.Attach(ping);
        if (attempt > 0) {
            EXPECT_FALSE(ping.Init(refused[attempt - 1], 100, 0));
        }
        ping.Start();
        EXPECT_EQ(recorder.finishes(), 1);
        EXPECT_EQ(recorder.finish_thread(), std::this_thread::get_id());
        ping.Wait();
        EXPECT_EQ(ping.SendPacketNums(), 0);
    }
}

// A count of 3 gives four requests, as the totals show. Replies arrive and finish is reported on a
// thread other than the test's, with consecutive sequence numbers.
TEST(XPingTest, CountOfThreeSendsFourAndCountsEveryReply) {
    XPing ping;
    PingRecorder recorder;
    recorder.Attach(ping);
    ASSERT_TRUE(ping.Init("127.0.0.1", 1000, 3));
    ping.Start();
    ASSERT_TRUE(recorder.WaitFinished());
    ping.Wait();

    EXPECT_EQ(ping.SendPacketNums(), 4);
    EXPECT_EQ(ping.RecvPacketNums(), 4);
    EXPECT_EQ(ping.LossPacketNums(), 0);
    EXPECT_EQ(ping.LossPacketPercent(), 0);
    EXPECT_LE(0, ping.MinTime());
    EXPECT_LE(ping.MinTime(), ping.AverageTime());
    EXPECT_LE(ping.AverageTime(), ping.MaxTime());
    EXPECT_NE(recorder.finish_thread(), std::this_thread::get_id());

    const auto replies = recorder.replies();
    ASSERT_EQ(replies.size(), 4u);
    for (size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i].ip, "127.0.0.1");
        EXPECT_EQ(replies[i].bytes, 32);
        EXPECT_EQ(replies[i].ttl, 64);
        EXPECT_GE(replies[i].time, ping.MinTime());
        EXPECT_LE(replies[i].time, ping.MaxTime());
        // The same span, finer.
        EXPECT_EQ(replies[i].time_us / 1000, replies[i].time);
        if (i > 0) {
            EXPECT_EQ(replies[i].seq, static_cast<uint16_t>(replies[i - 1].seq + 1));
        }
    }
}

// Sends forged ICMP messages to 127.0.0.1, where the run's raw socket sees them as replies.
class Forger {
public:
    // A raw ICMP socket needs CAP_NET_RAW; without it ok() is false and the case using it stops.
    Forger() : fd_(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)) {}
    ~Forger() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // The first `size` bytes of an ICMP message of `type` with the given fields.
    void Send(uint8_t type, uint16_t identifier, uint16_t sequence,
              size_t size = IcmpEcho::kRequestSize) {
        // Starts from a genuine request, overwrites the type and zeroes the checksum field before
        // summing only the first `size` bytes. With size 6, the message ends inside the 8-byte
        // ICMP header.
        uint8_t message[IcmpEcho::kRequestSize];
        IcmpEcho::BuildRequest(identifier, sequence, message);
        message[0] = type;
        message[2] = message[3] = 0;
        const uint16_t sum = IcmpEcho::CheckSum(message, size);
        std::memcpy(message + 2, &sum, sizeof(sum));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd_, message, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }

private:
    int fd_;
};

// The identifier XPing is expected to use is the low 16 bits of the process id. A count of 2 means
// three requests, and only the three genuine replies, first to first + 2, may be counted despite
// the forgeries.
TEST(XPingTest, RepliesOfOtherProcessesAndEarlierRequestsAreNotCounted) {
    Forger forger;
    ASSERT_TRUE(forger.ok());
    const auto own = static_cast<uint16_t>(getpid());
    // Far from the identifiers of test processes started next to this one.
    const auto other = static_cast<uint16_t>(own ^ 0x8000);
    const uint16_t first = XPing::SequenceNumber;

    XPing ping;
    PingRecorder recorder;
    // After each reply: a late duplicate of it, and a reply to the next request from another
    // process. Both wait in the socket for the next request's turn.
    recorder.Attach(ping, [&](const PingRecorder::Reply& reply) {
        forger.Send(0, own, reply.seq);
        forger.Send(0, other, static_cast<uint16_t>(reply.seq + 1));
    });
    ASSERT_TRUE(ping.Init("127.0.0.1", 1000, 2));
    // Waiting before the first request: a stale reply, another process's reply, an error
    // about this very request and its reply cut inside the ICMP header.
    forger.Send(0, own, static_cast<uint16_t>(first - 1));
    forger.Send(0, other, first);
    forger.Send(3, own, first);
    forger.Send(0, own, first, 6);
    ping.Start();
    ASSERT_TRUE(recorder.WaitFinished());
    ping.Wait();

    EXPECT_EQ(ping.SendPacketNums(), 3);
    EXPECT_EQ(ping.RecvPacketNums(), 3);
    const auto replies = recorder.replies();
    ASSERT_EQ(replies.size(), 3u);
    for (size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i].seq, static_cast<uint16_t>(first + i));
        EXPECT_EQ(replies[i].bytes, 32);
    }
}

// XPing::SequenceNumber is shared by every object, so the two runs' four requests must carry four
// distinct numbers.
TEST(XPingTest, ObjectsShareOneSequence) {
    // Two runs log at the same moment, and glog's time formatting then trips ThreadSanitizer on
    // a lock inside the C library that it cannot see. This case is about sequence numbers.
    XLog::set_log_level(XLOG_WARNING);
    XPing a, b;
    PingRecorder ra, rb;
    ra.Attach(a);
    rb.Attach(b);
    ASSERT_TRUE(a.Init("127.0.0.1", 1000, 1));
    ASSERT_TRUE(b.Init("127.0.0.1", 1000, 1));
    a.Start();
    b.Start();
    ASSERT_TRUE(ra.WaitFinished());
    ASSERT_TRUE(rb.WaitFinished());
    a.Wait();
    b.Wait();

    // Each raw socket also sees the other's replies: only distinct numbers keep them apart.
    EXPECT_EQ(a.RecvPacketNums(), 2);
    EXPECT_EQ(b.RecvPacketNums(), 2);
    std::set<uint16_t> seqs;
    for (const auto& r : ra.replies()) seqs.insert(r.seq);
    for (const auto& r : rb.replies()) seqs.insert(r.seq);
    EXPECT_EQ(seqs.size(), 4u);
    XLog::set_log_level(XLOG_INFO);
}

// A count of 1000 at one-second intervals would run for minutes. Exit after the first reply must
// end it within 5 seconds, with at most two requests sent and one finish.
TEST(XPingTest, ExitEndsALongRunAfterItsCurrentRequest) {
    XPing ping;
    PingRecorder recorder;
    recorder.Attach(ping);
    ASSERT_TRUE(ping.Init("127.0.0.1", 1000, 1000));
    ping.Start();
    ASSERT_TRUE(recorder.WaitReplies(1));
    const auto asked = std::chrono::steady_clock::now();
    ping.Exit();
    ping.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_EQ(recorder.finishes(), 1);
    EXPECT_LE(ping.SendPacketNums(), 2);
}

// Init after Close still returns true, yet Start sends nothing and reports finish. Repeated Close
// calls must be harmless.
TEST(XPingTest, ClosedObjectNeverPingsAgain) {
    XPing ping;
    PingRecorder recorder;
    recorder.Attach(ping);
    ASSERT_TRUE(ping.Init("127.0.0.1", 1000, 0));
    ping.Close();

    ASSERT_TRUE(ping.Init("127.0.0.1", 1000, 3));
    ping.Start();
    ASSERT_TRUE(recorder.WaitFinished(std::chrono::seconds(5)));
    ping.Wait();
    EXPECT_EQ(ping.SendPacketNums(), 0);
    EXPECT_TRUE(recorder.replies().empty());

    ping.Close();
    ping.Close();
}

}  // namespace
