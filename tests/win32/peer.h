#pragma once

#include <string>

namespace orvidane::wintest {

// The Linux side of the serial tests (wine_host), steered over a second COM port. The port under
// test is ORVIDANE_WINE_PORT; commands return once the peer has carried them out.
class Peer {
public:
    Peer();
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // The COM port under test, e.g. "COM50".
    static std::wstring port();

    // A new pseudo-terminal behind the port that answers one device line to every line it receives.
    void fresh_answering() { command("fresh answer"); }
    // A new one that reads and drops everything.
    void fresh_silent() { command("fresh silent"); }
    // A new one that never reads, so writes stall once the terminal's buffer is full.
    void fresh_stalled() { command("fresh stall"); }
    // The stalled peer starts reading (and dropping) again.
    void drain() { command("drain"); }
    // The line hangs up and the port's name goes away, as when the adapter is pulled.
    void hang_up() { command("hangup"); }

private:
    void command(const std::string& text);

    void* control_;
};

}  // namespace orvidane::wintest
