// The library's code stream: generated machine code that is never run, linked into the code
// section with the library's own functions so that the section has the size and the
// release-to-release changes of a real library's code (product_data.py says how it is made).
// The build puts the generated file's folder on the assembler's include path, so only the bare name appears here.
__asm__(
    ".text\n"
    ".balign 16\n"
    ".incbin \"code_stream.bin\"\n");
