#pragma once
// The digest texts and sizes of the release files, computed by the build from the release trees
// (tools/release_digests.cmake). Constants of the program, not settings.

// "kiv_lib.dll" as released in 1.0 and in 1.1. The 1.1 digest both recognises an updated
// installation and verifies the library rebuilt from its patch.
extern const char expectedDigestV10[];
extern const char expectedDigestV11[];

// "TuvoLib.dll" as released in 1.1.
extern const char expectedDigestTuvoLibV11[];

// The size in bytes of the release 1.1 library whose digest text is `digest` (one of the two
// above), or 0 for any other text: what a rebuilt library takes on disk.
unsigned long long releasedFileBytes(const char* digest);
