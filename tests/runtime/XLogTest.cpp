#include <glog/logging.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Kestrine/runtime/XLog.h"

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs every case in a fresh working directory holding the "log" folder that the host is
// expected to create, and gives back what glog wrote there.
class XLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "xlogtest-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
        fs::create_directory("log");
        // Where glog would put files of severities that have no destination of their own: it
        // must stay empty.
        fs::create_directory("elsewhere");
        FLAGS_log_dir = (dir_ / "elsewhere").string();
        XLog::Init("XLogTest");
    }

    void TearDown() override {
        // Destroying an XLog shuts glog down, so a later case in the same process may Init again.
        { XLog shutdown; }
        XLog::set_log_level(XLOG_INFO);
        fs::current_path(home_);
        fs::remove_all(dir_);
    }

    // The records under ./log/, from the regular files only (glog adds a symlink too).
    std::string LogText() {
        google::FlushLogFiles(google::GLOG_INFO);
        std::string text;
        for (const auto& entry : fs::directory_iterator("log")) {
            if (entry.is_symlink() || !entry.is_regular_file()) continue;
            EXPECT_EQ(entry.path().extension(), ".log") << entry.path();
            std::ifstream in(entry.path(), std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return text;
    }

    fs::path home_;
    fs::path dir_;
};

using XLogDeathTest = XLogTest;

TEST_F(XLogTest, TagsArePaddedAndCarryNoCallerPosition) {
    struct Case {
        XLogLevel level;
        const char* tag;
    };
    const Case cases[] = {
        {XLOG_INFO, "[INFO]    "},
        {XLOG_WARNING, "[WARNING] "},
        {XLOG_ERROR, "[ERROR]   "},
    };
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) XLog::log(c.level, "src\\Caller.cpp", 77, "message %d", c.level);
    const std::string err = ::testing::internal::GetCapturedStderr();

    const std::string text = LogText();
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere")) << "every record belongs in ./log/";
    for (const Case& c : cases) {
        const std::string record =
            std::string(c.tag) + "--message " + std::to_string(c.level) + "\n";
        EXPECT_THAT(text, HasSubstr("] " + record));
        // Every record is copied to standard error as well.
        EXPECT_THAT(err, HasSubstr(record));
    }
    EXPECT_THAT(text, Not(HasSubstr("Caller")));
}

TEST_F(XLogTest, DebugRecordsNameBaseNameAfterLastBackslashAndLine) {
    XLog::set_log_level(XLOG_DEBUG);
    struct Case {
        const char* file;
        const char* base;
    };
    const Case cases[] = {
        {"C:\\work\\src\\Device.cpp", "Device.cpp"},
        {"src/net/Tcp.cpp", "src/net/Tcp.cpp"},  // a forward slash is no separator
        {"a/b\\c/d.cpp", "c/d.cpp"},
        {"Plain.cpp", "Plain.cpp"},
        {"dir\\", ""},
    };
    int line = 100;
    for (const Case& c : cases) XLog::log(XLOG_DEBUG, c.file, line++, "debug text");

    const std::string text = LogText();
    line = 100;
    for (const Case& c : cases) {
        EXPECT_THAT(text, HasSubstr(std::string("] [DEBUG]   ") + c.base + ":" +
                                    std::to_string(line++) + "--debug text\n"))
            << c.file;
    }
}

TEST_F(XLogTest, ThresholdSuppressesLowerLevels) {
    EXPECT_EQ(XLog::log_level_.load(), XLOG_INFO);
    XLog::log(XLOG_DEBUG, "f.cpp", 1, "debug before");
    XLog::log(XLOG_INFO, "f.cpp", 2, "info before");

    XLog::set_log_level(XLOG_ERROR);
    XLog::log(XLOG_INFO, "f.cpp", 3, "info at error");
    XLog::log(XLOG_WARNING, "f.cpp", 4, "warning at error");
    XLog::log(XLOG_ERROR, "f.cpp", 5, "error at error");

    XLog::set_log_level(XLOG_DEBUG);
    XLog::log(XLOG_DEBUG, "f.cpp", 6, "debug after");

    const std::string text = LogText();
    EXPECT_THAT(text, Not(HasSubstr("debug before")));
    EXPECT_THAT(text, HasSubstr("--info before\n"));
    EXPECT_THAT(text, Not(HasSubstr("info at error")));
    EXPECT_THAT(text, Not(HasSubstr("warning at error")));
    EXPECT_THAT(text, HasSubstr("--error at error\n"));
    EXPECT_THAT(text, HasSubstr("] [DEBUG]   f.cpp:6--debug after\n"));
}

TEST_F(XLogTest, LevelsBeyondFatalWriteNothing) {
    XLog::set_log_level(XLOG_DEBUG);
    for (int level : {5, 6, 7}) {
        XLog::log(static_cast<XLogLevel>(level), "f.cpp", 1, "beyond %d", level);
    }
    XLog::log(XLOG_INFO, "f.cpp", 2, "marker");

    const std::string text = LogText();
    EXPECT_THAT(text, HasSubstr("--marker\n"));
    EXPECT_THAT(text, Not(HasSubstr("beyond")));
}

TEST_F(XLogTest, LongTextsAreWrittenWhole) {
    // Around the first buffer's limit of 16381 characters, and well beyond it (glog itself cuts
    // a record at 30000 bytes). The arguments around the body show that the retry formats again
    // from the first argument.
    const size_t lengths[] = {16380, 16381, 16382, 25000};
    std::vector<std::string> expected;
    char fill = 'a';
    for (size_t length : lengths) {
        const std::string body(length - 4, fill++);
        XLog::log(XLOG_INFO, "f.cpp", 1, "%d:%s:%d", 1, body.c_str(), 2);
        expected.push_back("] [INFO]    --1:" + body + ":2\n");
        ASSERT_EQ(expected.back().size() - std::strlen("] [INFO]    --\n"), length);
    }
    const std::string text = LogText();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_THAT(text, HasSubstr(expected[i])) << "length " << lengths[i];
    }
}

TEST_F(XLogTest, FormatEndingInLineFeedLeavesEmptyLine) {
    XLog::log(XLOG_INFO, "f.cpp", 1, "first\n");
    XLog::log(XLOG_INFO, "f.cpp", 2, "second");

    const std::string text = LogText();
    const std::string first = "] [INFO]    --first\n\n";
    const size_t at_first = text.find(first);
    const size_t at_second = text.find("] [INFO]    --second\n");
    ASSERT_NE(at_first, std::string::npos);
    ASSERT_NE(at_second, std::string::npos);
    ASSERT_LT(at_first, at_second);
    // Only the next record's glog prefix lies between: exactly one empty line, no more.
    const std::string between =
        text.substr(at_first + first.size(), at_second - at_first - first.size());
    EXPECT_THAT(between, Not(HasSubstr("\n")));
    EXPECT_THAT(text, EndsWith("--second\n"));
    EXPECT_THAT(text, Not(EndsWith("\n\n")));
}

TEST_F(XLogDeathTest, FatalEndsProcessAfterWritingRecord) {
    // Forked in place, so the dying child writes into this case's directory.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_DEATH(XLog::log(XLOG_FATAL, "f.cpp", 1, "fatal %s", "stop"),
                 "\\[FATAL\\]  --fatal stop");
    EXPECT_THAT(LogText(), HasSubstr("] [FATAL]  --fatal stop\n"));
}

}  // namespace
