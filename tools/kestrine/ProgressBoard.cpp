/*
 * Keeps one record per job, filled by Set and shown by Draw. Draw either rewrites the whole board
 * in place on a terminal or appends plain lines for the jobs that moved enough. Each record
 * remembers the percentage and state it last showed, so the plain mode can tell what changed; on a
 * terminal every line is shown again on each call.
 */
#include "ProgressBoard.h"

#include <algorithm>
#include <utility>

namespace kestrine::tool {

namespace {
constexpr size_t kBarWidth = 30;
}  // namespace

// Names are padded to the longest one so the bars line up; a job's index in `names` is its number
// for Set.
ProgressBoard::ProgressBoard(FILE* out, bool terminal, std::vector<std::string> names)
    : out_(out), terminal_(terminal) {
    for (auto& name : names) {
        name_width_ = std::max(name_width_, name.size());
        Job job;
        job.name = std::move(name);
        jobs_.push_back(std::move(job));
    }
}

// A job number past the end is ignored rather than growing the board.
void ProgressBoard::Set(size_t job, int percent, const std::string& state) {
    if (job >= jobs_.size()) return;
    jobs_[job].percent = std::clamp(percent, 0, 100);
    jobs_[job].state = state;
}

std::string ProgressBoard::BarLine(const std::string& name, size_t name_width, int percent,
                                   const std::string& state, size_t width) {
    percent = std::clamp(percent, 0, 100);
    // Integer division rounds down: 45 percent of 30 cells is 1350 / 100 = 13 hash cells, then 17
    // dots.
    const size_t filled = width * static_cast<size_t>(percent) / 100;
    std::string line = name;
    line.append(name_width > name.size() ? name_width - name.size() : 0, ' ');
    line += " [";
    line.append(filled, '#');
    line.append(width - filled, '.');
    line += "] ";
    const std::string number = std::to_string(percent);
    // Right-aligns the number in three columns: "7" gets two spaces, "100" none.
    line.append(3 - std::min<size_t>(3, number.size()), ' ');
    line += number + "%";
    if (!state.empty()) line += "  " + state;
    return line;
}

void ProgressBoard::Draw() {
    if (terminal_) {
        // Back to the first line of the board, then every line again.
        if (drawn_ && jobs_.size() > 0) std::fprintf(out_, "\x1b[%zuA", jobs_.size());
        for (auto& job : jobs_) {
            std::fprintf(out_, "\r\x1b[K%s\n",
                         BarLine(job.name, name_width_, job.percent, job.state, kBarWidth).c_str());
            job.shown_percent = job.percent;
            job.shown_state = job.state;
        }
        drawn_ = true;
    } else {
        for (auto& job : jobs_) {
            // A line per tenth keeps logs short; the end and every state change always show.
            const bool moved = job.shown_percent < 0 || job.percent >= job.shown_percent + 10 ||
                               (job.percent == 100 && job.shown_percent != 100);
            // Skips the job unless it is new (shown_percent -1), has gained ten points since it
            // was last shown, has just reached 100, or has new state text; after 20 is shown, 29
            // stays silent and 30 prints.
            if (!moved && job.state == job.shown_state) continue;
            if (job.state.empty()) {
                std::fprintf(out_, "%s: %d%%\n", job.name.c_str(), job.percent);
            } else {
                std::fprintf(out_, "%s: %d%% %s\n", job.name.c_str(), job.percent,
                             job.state.c_str());
            }
            job.shown_percent = job.percent;
            job.shown_state = job.state;
        }
    }
    // Flushes so each redraw reaches the terminal or pipe at once, not when the buffer fills.
    std::fflush(out_);
}

}  // namespace kestrine::tool
