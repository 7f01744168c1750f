#pragma once

namespace quarrin::bind {

// Makes the host's file-system encoding (sys.getfilesystemencoding() with
// sys.getfilesystemencodeerrors()) the one the core converts paths with:
// nothing to do for UTF-8 with surrogateescape, tables read from the host's
// codec otherwise, or the host's own conversion where the tables cannot hold
// the codec (common/fs_encoding.h). Called once per process, from
// probe_host(). REQUIRES: the GIL.
void install_fs_codec();

}  // namespace quarrin::bind
