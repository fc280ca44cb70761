#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kestrine::tool {

// Progress of several jobs at once, one line each. On a terminal the lines are bars redrawn in
// place; otherwise a plain line is printed when a job has moved on by a tenth, reached 100 or
// changed state, so logs and pipes stay readable.
class ProgressBoard {
public:
    ProgressBoard(FILE* out, bool terminal, std::vector<std::string> names);

    // Sets a job's percentage (0 to 100) and state text ("" while it runs); nothing is drawn.
    void Set(size_t job, int percent, const std::string& state);
    // Shows what changed since the last call.
    void Draw();

    // One bar line: the name padded to `name_width`, a bar of `width` cells, the percentage and
    // the state.
    static std::string BarLine(const std::string& name, size_t name_width, int percent,
                               const std::string& state, size_t width);

private:
    struct Job {
        std::string name;
        int percent = 0;
        std::string state;
        int shown_percent = -1;
        std::string shown_state;
    };

    FILE* out_;
    bool terminal_;
    std::vector<Job> jobs_;
    size_t name_width_ = 0;
    bool drawn_ = false;
};

}  // namespace kestrine::tool
