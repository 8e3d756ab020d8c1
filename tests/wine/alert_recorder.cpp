// SPDX-License-Identifier: MIT
// An alert command for the Wine tests: appends its arguments and the
// KORVANE_* environment as one line, fields separated by '|', to
// alert_record.txt beside itself, reads its standard input to the end
// (counting the bytes), says so on standard output and exits with 3.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    std::string line = std::to_string(argc - 1);
    for (int i = 1; i < argc; ++i) line += std::string("|") + argv[i];
    for (const char* name : {"KORVANE_EVENT", "KORVANE_NAME", "KORVANE_HOST", "KORVANE_TEXT"}) {
        const char* value = std::getenv(name);
        line += std::string("|") + (value != nullptr ? value : "(none)");
    }
    std::size_t input = 0;
    while (std::fgetc(stdin) != EOF) ++input;

    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string file(path, length);
    file = file.substr(0, file.find_last_of('\\') + 1) + "alert_record.txt";
    if (std::FILE* out = std::fopen(file.c_str(), "a")) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fclose(out);
    }
    std::printf("recorded, stdin %u bytes\n", static_cast<unsigned>(input));
    return 3;
}
