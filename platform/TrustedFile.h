// SPDX-License-Identifier: MIT
#pragma once
// Files that decide what a privileged process runs (its settings file, the
// programs it starts) must be out of every other user's reach, the rule of
// sshd's StrictModes and of sudo: otherwise a user who can change one of
// them runs a program of their own with the service's privileges.
#include <string>

#include "platform/Exception.h"

namespace platform {

// Whose files a run may take as its own.
enum class TTrustedOwners {
    // Anybody's: the process holds no privilege a user could borrow, so
    // nothing is checked.
    Anyone,
    // root's alone: what runs as root.
    Root,
    // root's or the effective user's: a service under a user of its own
    // that holds capabilities (the packaged unit's korvane).
    RootOrSelf,
};

// A file or a directory on the way to it that another user could change.
class EUntrustedFile : public Exception {
public:
    using Exception::Exception;
};

// The owners this process may trust: Root while its effective user is root,
// RootOrSelf while it holds any capability, Anyone otherwise.
TTrustedOwners TrustedOwnersOfProcess();

// Raises EUntrustedFile, naming the file or directory and the reason, when
// path (absolute) or a directory it is reached through does not belong to
// owners or is writable by group or others. The directory that holds the
// file counts in full; a directory higher up may be world-writable with the
// sticky bit (/tmp) when the entry reached through it belongs to owners, as
// then nobody else can rename or replace that entry. Symbolic links are
// followed, and the directories they lead through are checked as well. What
// does not exist is not checked beyond the directory that lacks it: it can
// be neither read nor run. A no-op for Anyone.
void CheckTrustedFile(const std::string& path, TTrustedOwners owners);

// CheckTrustedFile for a directory the process writes files into: the
// directory itself in full, the ones above it as for a file's.
void CheckTrustedDirectory(const std::string& path, TTrustedOwners owners);

// CheckTrustedFile for a program the process starts, and for what the
// kernel runs in its stead: the interpreter that a "#!" line names, and its
// interpreter in turn, as deep as the kernel follows them. A refusal that
// concerns an interpreter says whose interpreter it is.
void CheckTrustedProgram(const std::string& path, TTrustedOwners owners);

}  // namespace platform
