/*
 * Checks ProgressBoard's static BarLine formatting and what Draw prints in plain and terminal
 * modes, writing into an in-memory stream instead of a real terminal. Capture wraps open_memstream
 * so that each Take returns only what was printed since the previous Take. The tests alternate
 * Set, Draw and Take, comparing each batch exactly. In plain mode a row is printed only when
 * something about it changes enough to show, and a Draw with no such change prints nothing. In
 * terminal mode every Draw after the first moves the cursor back up over the rows it printed
 * before.
 */
#include "kestrine/ProgressBoard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using kestrine::tool::ProgressBoard;

// Collects what a board prints.
class Capture {
public:
    // data_ and size_ are declared before stream_, so they are already nullptr and 0 when stream_
    // is initialised with their addresses; open_memstream then keeps both updated on each flush.
    Capture() : stream_(open_memstream(&data_, &size_)) {}
    // The buffer belongs to the caller but is only final after fclose, so the stream must be
    // closed before data_ is freed.
    ~Capture() {
        std::fclose(stream_);
        std::free(data_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    FILE* stream() { return stream_; }
    // fflush brings data_ and size_ up to date; rewinding and flushing again sets size_ back to 0,
    // so the next Take sees only later writes.
    std::string Take() {
        std::fflush(stream_);
        std::string text(data_, size_);
        std::rewind(stream_);
        std::fflush(stream_);
        return text;
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* stream_;
};

TEST(ProgressBoardTest, BarLines) {
    // Percentages outside 0..100 are clamped: 250 draws as 100% and -3 as 0%. With ten cells, 45%
    // fills 4, rounding down, and a non-empty state follows the percentage after two spaces.
    const struct {
        int percent;
        const char* state;
        const char* line;
    } cases[] = {
        {0, "", "10.0.0.5   [..........]   0%"},
        {45, "", "10.0.0.5   [####......]  45%"},
        {100, "UPDATE_SUCCESS (0)", "10.0.0.5   [##########] 100%  UPDATE_SUCCESS (0)"},
        {250, "", "10.0.0.5   [##########] 100%"},
        {-3, "", "10.0.0.5   [..........]   0%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressBoard::BarLine("10.0.0.5", 10, c.percent, c.state, 10), c.line);
    }
}

TEST(ProgressBoardTest, PlainOutputPrintsTenthsEndsAndStates) {
    Capture out;
    ProgressBoard board(out.stream(), false, {"a", "b"});
    board.Draw();
    // The first Draw prints every row, even at 0%.
    EXPECT_EQ(out.Take(), "a: 0%\nb: 0%\n");
    board.Set(0, 5, "");
    board.Set(1, 12, "");
    board.Draw();
    // a moved from 0 to 5, still inside the same tenth, so it is not printed; b moved from 0 to
    // 12, into a new tenth.
    EXPECT_EQ(out.Take(), "b: 12%\n");
    board.Set(0, 100, "");
    board.Set(1, 12, "UPDATE_FAILED (-1)");
    board.Draw();
    // a reached 100, and b kept 12% but gained a state; both changes are printed.
    EXPECT_EQ(out.Take(), "a: 100%\nb: 12% UPDATE_FAILED (-1)\n");
    board.Draw();
    // Nothing changed since the last Draw, so nothing is printed.
    EXPECT_EQ(out.Take(), "");
}

TEST(ProgressBoardTest, TerminalRedrawsInPlace) {
    Capture out;
    ProgressBoard board(out.stream(), true, {"a", "b"});
    board.Draw();
    const std::string first = out.Take();
    // ESC [2A moves the cursor up two lines; the first Draw has nothing above it to overwrite.
    EXPECT_EQ(first.find("\x1b[2A"), std::string::npos);
    board.Set(1, 50, "");
    board.Draw();
    const std::string second = out.Take();
    // rfind with position 0 tests for a prefix: the redraw starts by moving up over both rows.
    // Here the bar is 30 cells wide, so 50% fills 15.
    EXPECT_EQ(second.rfind("\x1b[2A", 0), 0u);
    EXPECT_NE(second.find("b [###############...............]  50%"), std::string::npos);
}

}  // namespace
