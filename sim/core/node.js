// What handset.js needs of node (linked with --js-library): poll(2) and
// fstat(2) over node's own descriptors, and the program's folder.
//
// poll(2): NODERAWFS's
// streams are node's own descriptors, with no stream operations for the
// library's poll to ask, which then throws. A file, a pipe or a terminal of
// node's is taken as ready for what is asked (a read of it then waits or
// says EAGAIN itself); a descriptor not open is POLLNVAL. Nothing here
// waits: the loop's own waits are handset_sleep's (sleep.js), and with every
// file ready a time-out never comes into it.
mergeInto(LibraryManager.library, {
  __syscall_poll__deps: ['$FS'],
  __syscall_poll__sig: 'iiii',
  __syscall_poll: function(fds, nfds, timeout) {
    var ready = 0;
    for (var i = 0; i < nfds; i++) {
      var pollfd = fds + {{{ C_STRUCTS.pollfd.__size__ }}} * i;
      var fd = {{{ makeGetValue('pollfd', C_STRUCTS.pollfd.fd, 'i32') }}};
      var events = {{{ makeGetValue('pollfd', C_STRUCTS.pollfd.events, 'i16') }}};
      var mask = {{{ cDefine('POLLNVAL') }}};
      var stream = FS.getStream(fd);
      if (stream) {
        mask = {{{ cDefine('POLLIN') }}} | {{{ cDefine('POLLOUT') }}};
        if (stream.stream_ops && stream.stream_ops.poll) mask = stream.stream_ops.poll(stream);
        mask &= events | {{{ cDefine('POLLERR') }}} | {{{ cDefine('POLLHUP') }}};
      }
      if (mask) ready++;
      {{{ makeSetValue('pollfd', C_STRUCTS.pollfd.revents, 'mask', 'i16') }}};
    }
    return ready;
  },

  // fstat(2) of a descriptor of node's (standard input, a file opened
  // through NODERAWFS) is node's fstat of it: the library's looks the
  // stream's path up again, and standard input's is empty, so `--script -`
  // could not tell a pipe from nothing.
  __syscall_fstat64__deps: ['$FS', '$SYSCALLS'],
  __syscall_fstat64__sig: 'iii',
  __syscall_fstat64: function(fd, buf) {
    var stream = FS.getStream(fd);
    if (!stream) return -{{{ cDefine('EBADF') }}};
    try {
      if (stream.nfd === undefined || stream.stream_ops) return SYSCALLS.doStat(FS.stat, stream.path, buf);
      return SYSCALLS.doStat(function() { return require('fs').fstatSync(stream.nfd); }, stream.path, buf);
    } catch (e) {
      if (e instanceof FS.ErrnoError) return -e.errno;
      return -{{{ cDefine('EIO') }}};
    }
  },
  // The folder of handset.js (node_pre.js gives it), where the list of app
  // folders the build writes is: the program's /proc/self/exe is node.
  handset_program_dir__sig: 'iii',
  handset_program_dir: function(out, size) {
    return stringToUTF8(Module['handsetProgramDir'] || '', out, size);
  },
});
