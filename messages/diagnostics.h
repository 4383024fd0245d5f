// Every message a run can print, once each, in the order the manual lists
// them: TARNWICK_MESSAGE(name in the code, text as a printf format with its
// line end, what each conversion stands for as the manual and the user's
// README show it). The includer defines TARNWICK_MESSAGE. The manual's
// DIAGNOSTICS headings and the user's README's list are made from these
// lines when CMake configures, and a test fails when the manual has no
// explanation for one: each entry stays on one line for that.
// clang-format off
TARNWICK_MESSAGE(kGapFormat, "S-record has gaps: sAddr=0x%x, lastAddr=0x%x, lastLen=0x%x\n", "N N N")
TARNWICK_MESSAGE(kBelowTarget, "S-record at line %llu lands below the target address: 0x%x.\n", "N X")
// Fixed wording, as scripts match it: the second line's argument names are
// not the real ones.
TARNWICK_MESSAGE(kUsageError, "Wrong number of input arguments!\nUsage: tarnwick [s-record file] [version string] [output s-record file]\n", "")
// The blank line first is fixed wording, as scripts have always seen it.
TARNWICK_MESSAGE(kCantOpenSource, "\nCan't open the source file: %s.\n", "inputFilename")
TARNWICK_MESSAGE(kSameFile, "Input and output are the same file: %s.\n", "outputFilename")
TARNWICK_MESSAGE(kCantOpenOutput, "Can't open the output file: %s.\n", "outputFilename")
TARNWICK_MESSAGE(kBadAddressMessage, "Address should be in Hex format: 0x????\n", "")
TARNWICK_MESSAGE(kMalformedRecord, "Malformed S-record at line %llu.\n", "N")
TARNWICK_MESSAGE(kWrongChecksum, "Wrong checksum in S-record at line %llu.\n", "N")
TARNWICK_MESSAGE(kCountMismatch, "Count record at line %llu says %llu data records, but %llu came before it.\n", "N C M")
TARNWICK_MESSAGE(kNoRecords, "No S-records in the source file: %s.\n", "inputFilename")
TARNWICK_MESSAGE(kRunsPastTop, "Relocated S-record at line %llu runs past address 0xFFFFFFFF.\n", "N")
TARNWICK_MESSAGE(kRunsBelowZero, "Relocated S-record at line %llu runs below address 0.\n", "N")
TARNWICK_MESSAGE(kAddressTooWide, "Relocated address 0x%x does not fit the S-record at line %llu.\n", "N N")
TARNWICK_MESSAGE(kReadFailed, "Can't read the source file: %s.\n", "inputFilename")
TARNWICK_MESSAGE(kWriteFailed, "Can't write the output file: %s.\n", "outputFilename")
TARNWICK_MESSAGE(kNotEnoughMemory, "Not enough memory.\n", "")
// clang-format on
