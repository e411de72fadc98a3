// TEMPORARY, until the machine writes its console text through pc::Host::write_text: the C
// runtime's standard output and error, byte for byte (a prompt without a newline included), go
// to the page's text screen. Delete this file once the machine talks to pc::Host.
mergeInto(LibraryManager.library, {
  fd_write: function(fd, iov, iovcnt, pnum) {
    var written = 0;
    for (var i = 0; i < iovcnt; i++) {
      var ptr = HEAP32[(iov + i * 8) >> 2];
      var len = HEAP32[(iov + i * 8 + 4) >> 2];
      if (fd === 1 || fd === 2) Module.sweepsPage.text(HEAPU8.subarray(ptr, ptr + len));
      written += len;
    }
    HEAP32[pnum >> 2] = written;
    return 0;
  },
});
