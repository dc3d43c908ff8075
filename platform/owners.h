// Whether an entry counts as the user's own, on file systems that store an
// owner for every file and on those that store none (FAT, exFAT, NTFS and
// FUSE mounts such as a USB stick's), where every entry shows the owner the
// mount was given (root's, for a stick mounted by root without uid=). There
// an owner other than the user is no proof of another user's entry, and
// the same owner as the folder the entry lies in is all an owner check can
// tell: what else proves an entry to be the one a run made (a folder, empty,
// opened without following a link) must then carry the check.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace film {

// Whether the file system of fstatfs's f_type `type` may store no owners of
// its own: FAT (vfat, msdos), exFAT, NTFS, and any FUSE mount (which may
// show every file as the mount's owner).
[[nodiscard]] bool MayStoreNoOwners(unsigned long type);

// Whether the entry `entry`, which lies in the folder `parent` on a file
// system of f_type `type`, counts as `user`'s own: its owner is `user`; or
// the file system may store no owners (MayStoreNoOwners) and the entry
// shows the same owner as `parent`, the mount's owner.
[[nodiscard]] bool CountsAsOwn(const struct stat& entry, const struct stat& parent,
                               unsigned long type, uid_t user);

}  // namespace film
