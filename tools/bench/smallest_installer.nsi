; The anchor of the size comparison: an installer that shows one message box, asks for
; administrator rights and installs nothing. tools/bench.sh builds it with every compressor
; that makensis offers and takes the smallest:
;   makensis -DOUTFILE=FILE "-DCOMPRESSOR=[/SOLID ]zlib|bzip2|lzma" smallest_installer.nsi
SetCompressor ${COMPRESSOR}
OutFile "${OUTFILE}"
RequestExecutionLevel admin

Section
  MessageBox MB_OK "Hello"
SectionEnd
