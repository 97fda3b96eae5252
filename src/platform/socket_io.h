// The few socket operations the panel's HTTP edge needs around its server
// library: waiting for a socket with a time limit, reading and writing it,
// waking a task blocked on it, and the addresses at both ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

#ifdef _WIN32
using SocketHandle = uintptr_t;  // SOCKET
#else
using SocketHandle = int;
#endif

enum class SocketWait { Ready, TimedOut, Failed };

// Waits until the socket can be read (or has been closed by the peer or
// shut down here), at most timeoutMs milliseconds (0: only a look).
SocketWait WaitReadable(SocketHandle s, int timeoutMs);
// Waits until the socket can take more bytes, at most timeoutMs.
SocketWait WaitWritable(SocketHandle s, int timeoutMs);

// One receive: the count read, 0 once the peer has closed, -1 on failure.
long ReceiveSome(SocketHandle s, char* buf, size_t n);
// One send: the count written, -1 on failure. Never raises a signal for a
// peer that went away.
long SendSome(SocketHandle s, const char* buf, size_t n);

// Ends both directions at once: a task blocked waiting on the socket wakes
// and sees its end. The socket stays open until CloseSocket.
void ShutdownSocket(SocketHandle s);
void CloseSocket(SocketHandle s);

// Lets a listening socket take its port again while old connections of it
// linger in TIME_WAIT, and never lets another socket share the port: on
// Linux SO_REUSEADDR; on Windows, where SO_REUSEADDR would let a second
// program bind the same port, SO_EXCLUSIVEADDRUSE. Call before bind.
void ReserveListeningPort(SocketHandle s);

// The failure recorded by this thread's last socket call, in the system's
// words as Linux gives them ("address already in use"); "" when none was
// recorded. Windows records socket failures apart from errno, so callers
// of a socket library read them here. ClearSocketError forgets it, before
// a call whose failure is to be read.
std::string SocketErrorText();
void ClearSocketError();

// The IP text and port of the peer, or of this end; false when unknown.
bool PeerAddress(SocketHandle s, std::string& ip, int& port);
bool LocalAddress(SocketHandle s, std::string& ip, int& port);

}  // namespace platform
