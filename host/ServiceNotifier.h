#pragma once
// Tells a service manager (systemd, Type=notify) how webhost is doing: ready once every server
// listens, reloading around SIGHUP, stopping at the end. Without NOTIFY_SOCKET in the
// environment every call does nothing.

namespace webhost {

enum class ServiceState { kReady, kReloading, kStopping };

// Sends the state; false only when a manager is listening and the message could not be sent.
bool NotifyServiceManager(ServiceState state);

}  // namespace webhost
