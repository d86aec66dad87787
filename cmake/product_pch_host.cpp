// The one source of the host target of the product code's precompiled header: the header is
// compiled with this target's flags, and every product target reuses it.
