// A host lookup that never answers: getaddrinfo for names under "stall.test"
// waits (30 s, or STALL_RESOLVER_SECONDS) and fails; other names go on as usual.
#pragma once

extern "C" {
// Lookups of a stalled name begun so far.
int stallResolverEntered();
// Lets every stalled lookup, now and later, fail at once.
void stallResolverRelease();
}
