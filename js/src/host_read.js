// The host's side of js/src/host_read.cpp: each instance's Module carries
// hostRead(ctx, offset, buf, len), set by the package for an input read
// through it; without one every read fails.
mergeInto(LibraryManager.library, {
  quirecut_host_read: function (ctx, offset, buf, len) {
    return Module['hostRead'] ? Module['hostRead'](ctx, offset, buf, len) : -1;
  },
});
