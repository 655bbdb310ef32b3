/*
 * Makes temporary folders with random names, answers two questions about the platform, and on
 * Windows gets through message boxes unattended. There, a MessageBoxAnswerer installs a hook for
 * its own thread and points a thread-local pointer at its list. AnswerBox, called by the system,
 * finds the list through that pointer, records each box in it and posts a click on the first
 * button. Elsewhere the answerer does nothing.
 */
#include "TestPlatform.h"

#include <cstdio>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#undef NOUSER
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace support {

std::filesystem::path MakeTemporaryFolder(const std::string& prefix) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    // Both bounds are inclusive and sizeof counts the terminating NUL: 36 characters give sizeof
    // 37, so the last index is 35, the '9'.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + "-";
        for (int i = 0; i < 8; ++i)
            name += letters[pick(random)];
        // Fails when the name is taken, so two processes never share a folder.
        if (std::filesystem::create_directory(base / name))
            return base / name;
    }
    // Reached only after 100 names that were all taken; other failures, such as a missing parent
    // folder, already throw from create_directory.
    throw std::runtime_error("cannot make a temporary folder in " + base.string());
}

#ifdef _WIN32

bool PermissionsStopThisProcess() {
    return false;
}

bool CanMakeSymlinks() {
    return false;
}

namespace {
std::string Utf8(const std::wstring& text) {
    // WideCharToMultiByte treats a length of zero as an error, so empty text never reaches it.
    if (text.empty())
        return {};
    // With no output buffer the call only returns the bytes needed. The explicit length leaves out
    // the terminator: L"é" gives 2.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

thread_local std::vector<ShownMessageBox>* shownOnThisThread = nullptr;

BOOL CALLBACK CollectButton(HWND child, LPARAM param) {
    wchar_t className[16]{};
    GetClassNameW(child, className, 16);
    // The box itself is not shown yet: ask for the button's own style.
    bool shown = GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE;
    if (std::wstring(className) == L"Button" && shown)
        reinterpret_cast<std::vector<int>*>(param)->push_back(GetDlgCtrlID(child));
    return TRUE;
}

LRESULT CALLBACK AnswerBox(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && shownOnThisThread) {
        auto* box = reinterpret_cast<HWND>(wParam);
        wchar_t className[16]{};
        GetClassNameW(box, className, 16);
        // "#32770" is the dialog class that message boxes use. Wine also
        // reports here the window that the desktop activates next, which may
        // be another process's box.
        bool ours = GetWindowThreadProcessId(box, nullptr) == GetCurrentThreadId();
        if (ours && std::wstring(className) == L"#32770") {
            ShownMessageBox shown;
            // One extra character leaves room for the terminator; the resize then trims to the
            // count copied, which excludes it.
            std::wstring caption(GetWindowTextLengthW(box) + 1, L'\0');
            caption.resize(GetWindowTextW(box, caption.data(), static_cast<int>(caption.size())));
            shown.caption = Utf8(caption);
            std::wstring text(4096, L'\0');
            // 0xFFFF: the message box's text control.
            text.resize(GetDlgItemTextW(box, 0xFFFF, text.data(), static_cast<int>(text.size())));
            shown.text = Utf8(text);
            EnumChildWindows(box, CollectButton, reinterpret_cast<LPARAM>(&shown.buttons));
            std::fprintf(stderr, "[%s] %s\n", shown.caption.c_str(), shown.text.c_str());
            std::fflush(stderr);
            // Posted, not sent: the click waits in the queue until the box runs its message loop,
            // after this hook has returned.
            if (!shown.buttons.empty())
                PostMessageW(box, WM_COMMAND, MAKEWPARAM(shown.buttons.front(), BN_CLICKED), 0);
            shownOnThisThread->push_back(std::move(shown));
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
} // namespace

MessageBoxAnswerer::MessageBoxAnswerer() : outer_(shownOnThisThread) {
    hook_ = SetWindowsHookExW(WH_CBT, AnswerBox, nullptr, GetCurrentThreadId());
    if (!hook_)
        throw std::runtime_error("cannot watch for message boxes: error " + std::to_string(GetLastError()));
    // Set only once the hook is in place: a constructor that throws runs no destructor, so the
    // pointer would be left dangling.
    shownOnThisThread = &shown_;
}

// Restores the pointer saved at construction, so nested answerers must end in reverse order.
MessageBoxAnswerer::~MessageBoxAnswerer() {
    UnhookWindowsHookEx(static_cast<HHOOK>(hook_));
    shownOnThisThread = outer_;
}

#else

bool PermissionsStopThisProcess() {
    return geteuid() != 0;
}

bool CanMakeSymlinks() {
    return true;
}

MessageBoxAnswerer::MessageBoxAnswerer() = default;
MessageBoxAnswerer::~MessageBoxAnswerer() = default;

#endif

} // namespace support
