// SPDX-License-Identifier: MIT
#pragma once
// A library mapped only when a feature that needs it is turned on, rather
// than with the program at every start: a service without the status pages
// then never maps the HTTP library and the TLS library it brings, nor one
// without a history file SQLite. Once loaded it stays for the rest of the
// process: threads of its own may outlive everything that used it.
#include <stdexcept>
#include <string>

namespace platform {

class ELibraryNotLoaded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TLibraryOnDemand {
public:
    // Loads the library by its file name (the soname, so that the version
    // the program was built against is the one found). Raises
    // ELibraryNotLoaded with the system loader's reason, which names the file.
    explicit TLibraryOnDemand(const std::string& fileName);

    // The entry point of that name, as the function type it has; raises
    // ELibraryNotLoaded when the library lacks it.
    template <typename Function>
    Function Entry(const char* name) const {
        return reinterpret_cast<Function>(Address(name));
    }

private:
    using TEntry = void (*)();
    TEntry Address(const char* name) const;

    std::string FFileName;
    void* FHandle = nullptr;
};

}  // namespace platform
