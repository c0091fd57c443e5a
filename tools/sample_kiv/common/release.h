#pragma once

// Which release of the product this library build is: the build defines
// KIV_RELEASE_MINOR as 0 for release 1.0 and 1 for release 1.1.
#if !defined(KIV_RELEASE_MINOR)
#error KIV_RELEASE_MINOR must name the release being built
#elif KIV_RELEASE_MINOR == 0
#define KIV_RELEASE_TEXT L"1.0"
#elif KIV_RELEASE_MINOR == 1
#define KIV_RELEASE_TEXT L"1.1"
#else
#error KIV_RELEASE_MINOR names no release of the product
#endif
