// The game's messages on Lintrel's side: the dispatcher that tests a message
// against the names the game sends, in their fixed order, and the handlers.
// Main thread only; requests go out by the link's send rule.
// Before the application: the X11 headers behind it define None.
#include "Platform/DebugLinkMessages.h"

#include "Lintrel/LintrelApp.h"


namespace msg = DebugLinkMessages;

// The game stopped a context: it becomes the active one, and the state the
// panels show is asked for. A message without its three fields is ignored.
static void HandleDebugBreak(LintrelApp* app, const String& text)
{
    msg::Message message;
    msg::Split(text, true, message);
    if (message.FieldCount() < 3)
        return;
    app->activeContext = message.Field(0);
    app->link.stopped.store(1);
    MutexLock lock(&app->link.connectionMutex);
    app->link.Send(msg::kGetContexts);
    app->link.Send(msg::kGetGlobals);
    app->link.Send(msg::GetCallStackRequest(app->activeContext));
}

// A context runs again; only the active one clears the stop.
static void HandleDebugContinue(LintrelApp* app, const String& text)
{
    msg::Message message;
    msg::Split(text, false, message);
    if (message.FieldCount() < 1)
        return;
    app->link.stopped.store(0);
    if (message.Field(0).Equals(app->activeContext))
        app->activeContext = String();
}

void LintrelApp::HandleDebuggerMessage(const String& message)
{
    switch (msg::ClassifyAnswer(message)) {
    case msg::Answer::DebugBreak:
        HandleDebugBreak(this, message);
        break;
    case msg::Answer::DebugContinue:
        HandleDebugContinue(this, message);
        break;
    default:
        break;
    }
}
