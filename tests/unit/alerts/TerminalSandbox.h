// SPDX-License-Identifier: MIT
#pragma once
// A utmp file and pseudo-terminals of the test's own. The calling thread
// enters a private mount namespace with a tmpfs over /run (where utmp lives),
// so nothing outside the test sees or disturbs them. Needs root.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace alerts_test {

// One pseudo-terminal: the test holds the master and, like a login session,
// the slave open. The slave is raw, so the bytes written to it arrive as sent.
class Terminal {
public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    const std::string& Device() const { return FDevice; }  // e.g. /dev/pts/3
    std::string Line() const;                              // e.g. pts/3
    void RefuseMessages();                                 // mesg n
    void FillOutput();  // no room left until the master reads
    // What arrives until it ends with ending (at most 10 s: "does not hang").
    std::string ReceivedUntil(std::string_view ending);
    // Everything that arrives until nothing more comes for quietMs.
    std::string Received(int quietMs = 200);

private:
    int FMaster = -1;
    int FSlave = -1;
    std::string FDevice;
};

class Sandbox {
public:
    // Enters the namespace; Ready() says whether that worked.
    Sandbox();
    ~Sandbox();
    bool Ready() const { return FReady; }
    const std::string& Why() const { return FWhy; }

    Terminal& Login(std::string_view user);  // a new terminal of user, in utmp
    void ListStale(std::string_view user, std::string_view line);  // utmp only
    void ListEnded(std::string_view user, std::string_view line);  // a dead process

private:
    void Append(short type, std::string_view user, std::string_view line);

    bool FReady = false;
    std::string FWhy;
    std::vector<std::unique_ptr<Terminal>> FTerminals;
};

std::string ThisHostName();

}  // namespace alerts_test
