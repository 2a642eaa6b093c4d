#pragma once

// Service Locator client: publishes a name -> port entry at the machine's Service Locator and
// deletes whole subtrees of entries. Each publish or delete opens its own TCP connection, sends
// one HTTP/1.0 request, reads the reply and waits for the service to close the connection.
// Every wait is bounded: connect, send and reply 5000 ms each; the drain after the reply 60000 ms
// per byte and 60000 ms in all.
//
// Threading: publish and delete may run on any thread, also concurrently, between a successful
// serviceLocatorStartup and its matching serviceLocatorCleanup. Startup and cleanup are
// serialised by the client's own lock; the cleanup that brings the use count to 0 must not run
// while another thread's request is in progress.
//
// Nothing here throws, logs or retries; every outcome is the boolean result.

#include <cstdint>

// The TCP port on which the Service Locator listens.
inline constexpr std::uint16_t kServiceLocatorPort = 3580;

// Raises the use count; the first successful call makes the client active.
// Returns true when the client is active afterwards and the count was raised.
bool serviceLocatorStartup();

// Lowers the use count; the call that brings it from 1 to 0 makes the client inactive.
// Returns false (and changes nothing) without a matching startup.
bool serviceLocatorCleanup();

// Publishes `port` under `name` at the Service Locator on `host` (null or empty: "127.0.0.1"),
// port kServiceLocatorPort. One leading '/' of `name` is dropped. True when the whole request
// went out and the reply begins with "HTTP/1.0 200 ". A null name is false without connecting.
bool serviceLocatorPublish(const char* host, const char* name, std::uint16_t port);

// As serviceLocatorPublish, with the Service Locator on `serviceLocatorPort`.
bool serviceLocatorPublishAt(const char* host, std::uint16_t serviceLocatorPort, const char* name,
                             std::uint16_t port);

// Asks the Service Locator on `host`, port kServiceLocatorPort, to delete the entry `name` and
// every entry below it. True when the whole request went out; the reply is not looked at.
bool serviceLocatorDeleteTree(const char* host, const char* name);

// As serviceLocatorDeleteTree, with the Service Locator on `serviceLocatorPort`.
bool serviceLocatorDeleteTreeAt(const char* host, std::uint16_t serviceLocatorPort,
                                const char* name);

// Test hook: aims serviceLocatorPublish and serviceLocatorDeleteTree at `port` instead of
// kServiceLocatorPort (pass kServiceLocatorPort to undo), so that tests of the callers can run
// against a Service Locator on a free port. The library itself never calls it.
void serviceLocatorSetPortForTests(std::uint16_t port);
