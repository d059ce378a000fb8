// The one way the program shows a modal message to the user.
//
// The window layer installs a handler that raises a real dialog; tests install a
// recorder so that nothing ever blocks on a dialog. Called from a thread other
// than the GUI thread, the message is handed to the GUI thread and shown there.
#pragma once

#include <functional>
#include <string>
#include <string_view>

enum class TMessageKind { Information, Warning, Error };

using TMessageHandler = std::function<void(TMessageKind, const std::string&)>;

void ShowMessage(std::string_view text, TMessageKind kind = TMessageKind::Information);

// Installs a handler and returns the previous one. An empty handler restores the
// default, which writes the text to standard error.
TMessageHandler SetMessageHandler(TMessageHandler handler);

// While one lives, a message shown on the GUI thread waits for the event loop
// (a part of the window being built is not the place for a dialog).
class TMessagesLater {
public:
    TMessagesLater();
    ~TMessagesLater();
    TMessagesLater(const TMessagesLater&) = delete;
    TMessagesLater& operator=(const TMessagesLater&) = delete;
};

// True on the thread that runs the Qt application (or when there is none yet).
bool IsGuiThread();
