// The exit statuses, once each: TARNWICK_EXIT(name in the code, value, when,
// as the manual and the READMEs say it). The includer defines
// TARNWICK_EXIT. The manual's EXIT STATUS and the user's README's list are
// made from these lines when CMake configures, and a test holds README.md's
// table to them: each entry stays on one line for that, with no semicolon
// (CMake's list separator).
// clang-format off
TARNWICK_EXIT(kExitOk, 0, "the file was relocated, or the help or version was shown")
TARNWICK_EXIT(kExitFailure, 1, "a file could not be opened, read or written, the address was refused, the input held no record, or a record was broken or could not be relocated (the message says which)")
TARNWICK_EXIT(kExitUsage, 2, "the wrong number of arguments, or one argument that is no option")
// clang-format on
