// SPDX-License-Identifier: MIT
#pragma once
// A file that readers only ever see whole: its new contents go to a
// temporary file beside it, which then takes the file's name in one step.
// Failures raise EInOutError (platform/Exception.h) whose message names the
// failure.
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Replaces the file at path by one holding contents. The temporary file is
// path + ".tmp" (a stale one is removed first); it never survives a failure.
// A path that names something other than a regular file is refused and left
// alone. What is created here gets no rights for others beyond reading by
// the group, less what the process's file-creation mask takes away.
void ReplaceFileContents(const std::string& path, std::string_view contents);

// The same with contents made as they are written: produce hands them, in
// order, a piece at a time to the writer it is given, so that they are never
// held whole. What produce raises leaves the file as it was and passes on.
using TContentsWriter = std::function<void(std::string_view piece)>;
void ReplaceFileContents(const std::string& path, const std::function<void(const TContentsWriter& write)>& produce);

}  // namespace platform
