// SPDX-License-Identifier: MIT
// POSIX backend: libraries loaded on demand through the dynamic loader.
#include "platform/LibraryOnDemand.h"

#include <dlfcn.h>

namespace platform {

namespace {

std::string LoaderReason() {
    const char* reason = dlerror();
    return reason ? reason : "no reason given";
}

}  // namespace

TLibraryOnDemand::TLibraryOnDemand(const std::string& fileName) : FFileName(fileName) {
    // Every entry bound now: a missing one fails here, not in the middle of
    // a request. Local: nothing else in the process should bind to it.
    FHandle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) throw ELibraryNotLoaded(LoaderReason());
}

TLibraryOnDemand::TEntry TLibraryOnDemand::Address(const char* name) const {
    dlerror();
    void* found = dlsym(FHandle, name);
    if (!found) throw ELibraryNotLoaded(FFileName + ": " + LoaderReason());
    return reinterpret_cast<TEntry>(found);
}

}  // namespace platform
