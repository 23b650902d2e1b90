// The library that carries the libraries' precompiled header (QvtLibPch.h); it has no code of
// its own.
