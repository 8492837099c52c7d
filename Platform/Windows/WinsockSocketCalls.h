// The socket calls over Winsock: the Windows program's transport of the
// debugger link. A program selects it with Net::SetTransport before Net::Init;
// Net::Init then starts Winsock 2.2 and the last Net::Shutdown cleans it up.
#pragma once

#include "Platform/SocketCalls.h"

const SocketCalls* GetWinsockSocketCalls();
