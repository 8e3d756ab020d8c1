// SPDX-License-Identifier: MIT
// A test double of netapi32.dll for the Wine tests (Wine's own
// NetMessageBufferSend is an unimplemented stub). Loaded in place of the
// real library through WINEDLLOVERRIDES="netapi32=n" from the program's
// directory. Recipient "nobody" is not found (2273), "locked" refuses (5);
// every other recipient is delivered (0). Each call appends one line to
// netapi32.txt beside the DLL: recipient, tab, buffer length, tab, the
// message up to its first zero character, all in UTF-8.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

HMODULE Self() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&Self), &module);
    return module;
}

std::string Utf8(const wchar_t* text, int length) {
    if (text == nullptr) return "(null)";
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, bytes.data(), needed, nullptr, nullptr);
    return bytes;
}

}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI NetMessageBufferSend(LPCWSTR servername, LPCWSTR msgname,
                                                                  LPCWSTR fromname, LPBYTE buf, DWORD buflen) {
    (void)servername;
    (void)fromname;
    const std::wstring recipient = msgname != nullptr ? msgname : L"";
    const auto* text = reinterpret_cast<const wchar_t*>(buf);
    int length = 0;
    while (static_cast<DWORD>(length + 1) * 2 <= buflen && text[length] != 0) ++length;

    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(Self(), path, MAX_PATH);
    std::wstring record = std::wstring(path, n);
    record = record.substr(0, record.find_last_of(L'\\') + 1) + L"netapi32.txt";
    if (std::FILE* file = _wfopen(record.c_str(), L"ab")) {
        const std::string line = Utf8(recipient.c_str(), static_cast<int>(recipient.size())) + "\t" +
                                 std::to_string(buflen) + "\t" + Utf8(text, length) + "\n";
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
    if (recipient == L"nobody") return 2273;
    if (recipient == L"locked") return 5;
    return 0;
}
