// The program that carries the test programs' precompiled header (QvtTestPch.h); it has no
// tests of its own.
