// Thread contracts, checked: an entry point that must run on the GUI thread says
// so with WAVORY_ASSERT_GUI_THREAD(), and debug and test builds end the program
// with the function's name when it is called from another thread.
#pragma once

// The GUI thread: the application's thread once it exists; before that (and in
// tests without one) the thread that started the program.
bool OnGuiThread();
[[noreturn]] void GuiThreadContractBroken(const char* function);

#if defined(WAVORY_THREAD_CHECKS) || !defined(NDEBUG)
#define WAVORY_ASSERT_GUI_THREAD() \
    do {                                                   \
        if (!OnGuiThread()) GuiThreadContractBroken(__func__); \
    } while (false)
#else
#define WAVORY_ASSERT_GUI_THREAD() \
    do {                           \
    } while (false)
#endif
