// Runs the Win32 test program under Wine and plays the Linux side of its serial tests.
//
//   wine_host PREFIX_DIR TESTS_EXE LAUNCHED_EXE [args for the tests...]
//
// Creates the Wine prefix on first use (slow: tens of seconds, once per build tree), maps COM50 to a
// pseudo-terminal whose master side is the scripted peer and COM51 to a second one on which the tests
// steer that peer, prepares signed and unsigned executables for the signature tests, runs the program
// and returns its exit status. Runs of one prefix are serialised by a lock file beside it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* SERIAL_PORT = "com50";
constexpr const char* CONTROL_PORT = "com51";
// What the peer answers to every line it receives: a framed telemetry row as the board prints it.
constexpr const char ANSWER[] = "# 37  47  -0.450  08/01/2017  21:09:11 #\r\n";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "wine_host: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

// Runs a program to its end; its exit status, or -1 when it could not run.
int run(const std::vector<std::string>& argv, bool quiet = false) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (quiet) {
            const int null_fd = ::open("/dev/null", O_WRONLY);
            ::dup2(null_fd, STDOUT_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string windows_path(const fs::path& path) {
    std::string text = "Z:" + path.string();
    for (char& c : text) {
        c = c == '/' ? '\\' : c;
    }
    return text;
}

// One pseudo-terminal: the master is ours, the slave is what Wine opens as a COM port. We keep a
// slave descriptor of our own, so the master sees no hang-up while the program has the port closed.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string slave_path;

    void open_new() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            die("posix_openpt");
        }
        slave_path = ::ptsname(master);
        slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) {
            die("open " + slave_path);
        }
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }

    void close_all() {
        if (master >= 0) {
            ::close(master);
        }
        if (slave >= 0) {
            ::close(slave);
        }
        master = slave = -1;
    }
};

void map_port(const fs::path& prefix, const char* port, const std::string& target) {
    const fs::path link = prefix / "dosdevices" / port;
    std::error_code ignored;
    fs::remove(link, ignored);
    if (!target.empty()) {
        fs::create_symlink(target, link);
    }
}

// Makes an unsigned executable, one signed by a test publisher, and a copy of that one changed after
// signing, in dir.
void make_signature_fixtures(const fs::path& dir, const fs::path& launched_exe) {
    const std::string key = (dir / "signer.key").string();
    const std::string cert = (dir / "signer.pem").string();
    if (run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             "/CN=Orvidane Test Publisher", "-addext", "extendedKeyUsage=codeSigning", "-keyout", key, "-out",
             cert},
            true) != 0) {
        die("openssl could not make the test signer");
    }
    fs::copy_file(launched_exe, dir / "unsigned.exe", fs::copy_options::overwrite_existing);
    if (run({"osslsigncode", "sign", "-certs", cert, "-key", key, "-in", launched_exe.string(), "-out",
             (dir / "signed.exe").string()},
            true) != 0) {
        die("osslsigncode could not sign the test program");
    }
    fs::copy_file(dir / "signed.exe", dir / "tampered.exe", fs::copy_options::overwrite_existing);
    // One byte of the code, well inside the image, changes after signing.
    std::fstream tampered(dir / "tampered.exe", std::ios::in | std::ios::out | std::ios::binary);
    tampered.seekg(2048);
    const char byte = static_cast<char>(tampered.get() ^ 0x5a);
    tampered.seekp(2048);
    tampered.put(byte);
}

// The serial devices of this machine that Wine's mount manager maps to COM1, COM2, ... at the start
// of a session: ttyS0, ttyS1, ... up to the first gap, and the same for ttyUSB and ttyACM.
int machine_serial_ports() {
    int count = 0;
    for (const char* kind : {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"}) {
        for (int i = 0; fs::exists(kind + std::to_string(i)); ++i) {
            ++count;
        }
    }
    return count;
}

std::vector<fs::path> com_links(const fs::path& prefix) {
    std::vector<fs::path> links;
    for (const fs::directory_entry& entry : fs::directory_iterator(prefix / "dosdevices")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("com", 0) == 0 && name != SERIAL_PORT && name != CONTROL_PORT) {
            links.push_back(entry.path());
        }
    }
    return links;
}

// Starts the session with a console that waits on a pipe, waits until the mount manager has mapped
// this machine's serial ports and removes those mappings, before any test program runs: nothing
// of ours may ever open the machine's own serial port. The keeper's process group is returned.
pid_t start_session_without_machine_ports(const fs::path& prefix, int& keeper_input) {
    int fds[2];
    if (::pipe(fds) != 0) {
        die("pipe");
    }
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        ::setpgid(0, 0);
        ::dup2(fds[0], STDIN_FILENO);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execlp("wine", "wine", "cmd", "/q", "/k", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(keeper, keeper);
    ::close(fds[0]);
    keeper_input = fds[1];
    const std::size_t expected = std::size_t(machine_serial_ports());
    for (int tries = 0;; ++tries) {
        if (com_links(prefix).size() >= expected &&
            run({"wine", "reg", "query", "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"}, true) == 0) {
            break;
        }
        if (tries > 120) {
            std::fprintf(stderr, "wine_host: the Wine session did not come up\n");
            std::exit(2);
        }
        ::usleep(500 * 1000);
    }
    for (const fs::path& link : com_links(prefix)) {
        fs::remove(link);
    }
    return keeper;
}

enum class Mode { answer, silent, stall };

class Peer {
public:
    explicit Peer(fs::path prefix) : prefix_(std::move(prefix)) {
        control_.open_new();
        map_port(prefix_, CONTROL_PORT, control_.slave_path);
        fresh(Mode::silent);
    }

    ~Peer() {
        serial_.close_all();
        control_.close_all();
        map_port(prefix_, SERIAL_PORT, "");
        map_port(prefix_, CONTROL_PORT, "");
    }

    // Serves both ports until the child ends; its exit status.
    int serve(pid_t child) {
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(child, &status, WNOHANG);
            if (done == child) {
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            pollfd fds[2] = {{control_.master, POLLIN, 0}, {-1, POLLIN, 0}};
            if (serial_.master >= 0 && mode_ != Mode::stall) {
                fds[1].fd = serial_.master;
            }
            if (::poll(fds, 2, 50) < 0 && errno != EINTR) {
                die("poll");
            }
            if (fds[0].revents & POLLIN) {
                take_commands();
            }
            if (fds[1].revents & POLLIN) {
                take_serial();
            }
        }
    }

private:
    void fresh(Mode mode) {
        serial_.close_all();
        serial_.open_new();
        map_port(prefix_, SERIAL_PORT, serial_.slave_path);
        mode_ = mode;
        lines_.clear();
    }

    void take_commands() {
        char buffer[256];
        const ssize_t got = ::read(control_.master, buffer, sizeof buffer);
        if (got <= 0) {
            return;
        }
        commands_.append(buffer, static_cast<std::size_t>(got));
        std::size_t end = 0;
        while ((end = commands_.find('\n')) != std::string::npos) {
            const std::string command = commands_.substr(0, end);
            commands_.erase(0, end + 1);
            if (command == "fresh answer") {
                fresh(Mode::answer);
            } else if (command == "fresh silent") {
                fresh(Mode::silent);
            } else if (command == "fresh stall") {
                fresh(Mode::stall);
            } else if (command == "drain") {
                mode_ = Mode::silent;
            } else if (command == "hangup") {
                // As when the adapter is pulled: the line hangs up and the name goes away.
                serial_.close_all();
                map_port(prefix_, SERIAL_PORT, "");
            } else {
                std::fprintf(stderr, "wine_host: unknown command '%s'\n", command.c_str());
            }
            const char reply[] = "done\n";
            [[maybe_unused]] const ssize_t written = ::write(control_.master, reply, sizeof reply - 1);
        }
    }

    void take_serial() {
        char buffer[4096];
        const ssize_t got = ::read(serial_.master, buffer, sizeof buffer);
        if (got <= 0 || mode_ != Mode::answer) {
            return;
        }
        lines_.append(buffer, static_cast<std::size_t>(got));
        std::size_t end = 0;
        while ((end = lines_.find('\n')) != std::string::npos) {
            lines_.erase(0, end + 1);
            [[maybe_unused]] const ssize_t written = ::write(serial_.master, ANSWER, sizeof ANSWER - 1);
        }
    }

    fs::path prefix_;
    Pty serial_;
    Pty control_;
    Mode mode_ = Mode::silent;
    std::string commands_;
    std::string lines_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: wine_host PREFIX_DIR TESTS_EXE LAUNCHED_EXE [args...]\n");
        return 2;
    }
    const fs::path prefix = fs::absolute(argv[1]);
    const fs::path tests_exe = fs::absolute(argv[2]);
    const fs::path launched_exe = fs::absolute(argv[3]);

    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    // No Mono or Gecko downloads, no window: the tests are console programs.
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

    fs::create_directories(prefix.parent_path());
    const std::string lock_path = prefix.string() + ".lock";
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        die("lock " + lock_path);
    }
    if (!fs::exists(prefix / "system.reg")) {
        std::printf("wine_host: creating the Wine prefix %s (once per build tree)\n", prefix.c_str());
        std::fflush(stdout);
        if (run({"wineboot", "--init"}, true) != 0 || run({"wineserver", "--wait"}, true) != 0) {
            die("wineboot could not create the prefix");
        }
    }
    // What the mount manager mapped last time; the session below waits for its new mappings.
    for (const fs::path& link : com_links(prefix)) {
        fs::remove(link);
    }

    char work_template[] = "/tmp/orvidane-wine-XXXXXX";
    if (::mkdtemp(work_template) == nullptr) {
        die("mkdtemp");
    }
    const fs::path work = work_template;
    make_signature_fixtures(work, launched_exe);
    ::setenv("ORVIDANE_WINE_WORK_DIR", windows_path(work).c_str(), 1);
    ::setenv("ORVIDANE_WINE_PORT", "COM50", 1);
    ::setenv("ORVIDANE_WINE_CONTROL", "COM51", 1);
    ::setenv("ORVIDANE_WINE_LAUNCHED", windows_path(launched_exe).c_str(), 1);

    // Our own wineserver, in the foreground: a daemonised one leads a session of its own, and the
    // first pseudo-terminal it opens for the program would become its controlling terminal, so that
    // every hang-up of the peer sent it SIGHUP.
    const pid_t server = ::fork();
    if (server == 0) {
        ::execlp("wineserver", "wineserver", "--foreground", "--persistent", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int keeper_input = -1;
    const pid_t keeper = start_session_without_machine_ports(prefix, keeper_input);
    int status = 0;
    // The program's output goes to a file that is copied out at the end: a Wine helper that outlives
    // the run (winedevice) would otherwise keep the caller's output pipe open, and a test runner
    // waiting for it would wait until its time-out.
    const fs::path output = work / "output.txt";
    {
        Peer peer(prefix);
        const pid_t child = ::fork();
        if (child == 0) {
            // A process group of its own: Wine starts its helpers (services, winedevice) from it,
            // and they are ended with it below, even one that starts while the server goes down.
            ::setpgid(0, 0);
            const int output_fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (output_fd < 0) {
                ::_exit(127);
            }
            ::dup2(output_fd, STDOUT_FILENO);
            ::dup2(output_fd, STDERR_FILENO);
            ::close(output_fd);
            std::vector<char*> args = {const_cast<char*>("wine"), const_cast<char*>(tests_exe.c_str())};
            for (int i = 4; i < argc; ++i) {
                args.push_back(argv[i]);
            }
            args.push_back(nullptr);
            ::execvp("wine", args.data());
            ::_exit(127);
        }
        ::setpgid(child, child);
        status = peer.serve(child);
        run({"wineserver", "--kill"}, true);
        ::kill(-child, SIGKILL);
        ::close(keeper_input);
        ::kill(-keeper, SIGKILL);
        while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    while (::waitpid(server, nullptr, 0) < 0 && errno == EINTR) {
    }
    std::ifstream copied(output, std::ios::binary);
    std::cout << copied.rdbuf() << std::flush;
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}
