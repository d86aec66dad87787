// The one source of the host target of the test code's precompiled header: the header is compiled
// with this target's flags, and every test target reuses it.
