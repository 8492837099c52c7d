/*
 * Writes requests to the game's socket under the connection mutex, dropping them while no socket
 * exists.
 */
#include "Lintrel/DebuggerLink.h"

#include "Lintrel/DocumentFile.h"
#include "Platform/Socket.h"

DebuggerLink::DebuggerLink()
{
    // SendSavedFile calls Send with the mutex already held; a non-recursive one would deadlock
    // there.
    connectionMutex.InitRecursive(true);
}

DebuggerLink::~DebuggerLink()
{
    connectionMutex.Destroy();
    if (socket) {
        socket->Close();
        delete socket;
    }
}

void DebuggerLink::Send(const String& text)
{
    MutexLock lock(&connectionMutex);
    if (socket)
        socket->SendMessage(text.CStr(), text.Length());
}

void DebuggerLink::Send(const char* text)
{
    Send(String::StringFromCStr(text));
}

void DebuggerLink::SendSavedFile(const String& storedPath)
{
    // Held across both sends, so no other thread's request lands between the notice and its
    // reload.
    MutexLock lock(&connectionMutex);
    if (!socket || !IsConnected())
        return;
    Send(String::Concat(String::StringFromCStr("saved_file "), storedPath));
    if (const char* reload = ReloadRequestFor(storedPath))
        Send(reload);
}
