// The one source of the host targets of the plug-ins' precompiled headers (product and tests): each
// header is compiled with its host's flags, and every plug-in target reuses it.
