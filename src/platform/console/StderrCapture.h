// While the terminal panel is drawn, a line written to standard error would land in the
// middle of the grid and stay there until the next full redraw. So standard error goes into a
// pipe while the panel is up: each line is shown on the panel's message line, and goes on to
// the real standard error too: at once when that is not the terminal (a log file keeps every
// line in its order), or once the panel has closed when it is.
#pragma once

#include <string>
#include <vector>

namespace console {

class StderrCapture {
public:
    StderrCapture() = default;
    ~StderrCapture() { Stop(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Takes over file descriptor 2. false (and nothing changed) when it cannot.
    bool Start();
    bool Active() const { return m_read >= 0; }
    // The pipe's read end, for poll; -1 when not active.
    int Fd() const { return m_read; }
    // The complete lines written since the last call, without their line ends. Never waits.
    std::vector<std::string> TakeLines();
    // Gives file descriptor 2 back and writes there whatever was held back, a partial last
    // line included. Nothing when not active.
    void Stop();

private:
    void Drain();

    int m_read = -1;
    int m_saved = -1;         // the real standard error
    bool m_passOn = false;    // the real one is not a terminal: copy each line there at once
    std::string m_partial;    // read, not yet ended by a line end
    std::vector<std::string> m_lines;     // complete, not yet taken
    std::vector<std::string> m_heldBack;  // for the real one once the panel has closed
};

}  // namespace console
