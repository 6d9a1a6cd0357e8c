// The names and texts of system error numbers: a table of every name <errno.h> defines here.
#include "selfcheck/ErrnoNames.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace stringset::selfcheck {

namespace {

struct ErrorNameEntry {
  int code;
  std::string_view name;
};

// Every error number that <errno.h> names here, sorted by name. A number with two names (EAGAIN and
// EWOULDBLOCK on Linux) appears twice; the lookup takes the first hit, so the alphabetically first
// name wins on any system, whichever numbers it happens to share.
constexpr ErrorNameEntry kErrorNames[] = {
#ifdef E2BIG
    {E2BIG, "2big"},
#endif
#ifdef EACCES
    {EACCES, "acces"},
#endif
#ifdef EADDRINUSE
    {EADDRINUSE, "addrinuse"},
#endif
#ifdef EADDRNOTAVAIL
    {EADDRNOTAVAIL, "addrnotavail"},
#endif
#ifdef EADV
    {EADV, "adv"},
#endif
#ifdef EAFNOSUPPORT
    {EAFNOSUPPORT, "afnosupport"},
#endif
#ifdef EAGAIN
    {EAGAIN, "again"},
#endif
#ifdef EALREADY
    {EALREADY, "already"},
#endif
#ifdef EBADE
    {EBADE, "bade"},
#endif
#ifdef EBADF
    {EBADF, "badf"},
#endif
#ifdef EBADFD
    {EBADFD, "badfd"},
#endif
#ifdef EBADMSG
    {EBADMSG, "badmsg"},
#endif
#ifdef EBADR
    {EBADR, "badr"},
#endif
#ifdef EBADRQC
    {EBADRQC, "badrqc"},
#endif
#ifdef EBADSLT
    {EBADSLT, "badslt"},
#endif
#ifdef EBFONT
    {EBFONT, "bfont"},
#endif
#ifdef EBUSY
    {EBUSY, "busy"},
#endif
#ifdef ECANCELED
    {ECANCELED, "canceled"},
#endif
#ifdef ECHILD
    {ECHILD, "child"},
#endif
#ifdef ECHRNG
    {ECHRNG, "chrng"},
#endif
#ifdef ECOMM
    {ECOMM, "comm"},
#endif
#ifdef ECONNABORTED
    {ECONNABORTED, "connaborted"},
#endif
#ifdef ECONNREFUSED
    {ECONNREFUSED, "connrefused"},
#endif
#ifdef ECONNRESET
    {ECONNRESET, "connreset"},
#endif
#ifdef EDEADLK
    {EDEADLK, "deadlk"},
#endif
#ifdef EDEADLOCK
    {EDEADLOCK, "deadlock"},
#endif
#ifdef EDESTADDRREQ
    {EDESTADDRREQ, "destaddrreq"},
#endif
#ifdef EDOM
    {EDOM, "dom"},
#endif
#ifdef EDOTDOT
    {EDOTDOT, "dotdot"},
#endif
#ifdef EDQUOT
    {EDQUOT, "dquot"},
#endif
#ifdef EEXIST
    {EEXIST, "exist"},
#endif
#ifdef EFAULT
    {EFAULT, "fault"},
#endif
#ifdef EFBIG
    {EFBIG, "fbig"},
#endif
#ifdef EHOSTDOWN
    {EHOSTDOWN, "hostdown"},
#endif
#ifdef EHOSTUNREACH
    {EHOSTUNREACH, "hostunreach"},
#endif
#ifdef EHWPOISON
    {EHWPOISON, "hwpoison"},
#endif
#ifdef EIDRM
    {EIDRM, "idrm"},
#endif
#ifdef EILSEQ
    {EILSEQ, "ilseq"},
#endif
#ifdef EINPROGRESS
    {EINPROGRESS, "inprogress"},
#endif
#ifdef EINTR
    {EINTR, "intr"},
#endif
#ifdef EINVAL
    {EINVAL, "inval"},
#endif
#ifdef EIO
    {EIO, "io"},
#endif
#ifdef EISCONN
    {EISCONN, "isconn"},
#endif
#ifdef EISDIR
    {EISDIR, "isdir"},
#endif
#ifdef EISNAM
    {EISNAM, "isnam"},
#endif
#ifdef EKEYEXPIRED
    {EKEYEXPIRED, "keyexpired"},
#endif
#ifdef EKEYREJECTED
    {EKEYREJECTED, "keyrejected"},
#endif
#ifdef EKEYREVOKED
    {EKEYREVOKED, "keyrevoked"},
#endif
#ifdef EL2HLT
    {EL2HLT, "l2hlt"},
#endif
#ifdef EL2NSYNC
    {EL2NSYNC, "l2nsync"},
#endif
#ifdef EL3HLT
    {EL3HLT, "l3hlt"},
#endif
#ifdef EL3RST
    {EL3RST, "l3rst"},
#endif
#ifdef ELIBACC
    {ELIBACC, "libacc"},
#endif
#ifdef ELIBBAD
    {ELIBBAD, "libbad"},
#endif
#ifdef ELIBEXEC
    {ELIBEXEC, "libexec"},
#endif
#ifdef ELIBMAX
    {ELIBMAX, "libmax"},
#endif
#ifdef ELIBSCN
    {ELIBSCN, "libscn"},
#endif
#ifdef ELNRNG
    {ELNRNG, "lnrng"},
#endif
#ifdef ELOOP
    {ELOOP, "loop"},
#endif
#ifdef EMEDIUMTYPE
    {EMEDIUMTYPE, "mediumtype"},
#endif
#ifdef EMFILE
    {EMFILE, "mfile"},
#endif
#ifdef EMLINK
    {EMLINK, "mlink"},
#endif
#ifdef EMSGSIZE
    {EMSGSIZE, "msgsize"},
#endif
#ifdef EMULTIHOP
    {EMULTIHOP, "multihop"},
#endif
#ifdef ENAMETOOLONG
    {ENAMETOOLONG, "nametoolong"},
#endif
#ifdef ENAVAIL
    {ENAVAIL, "navail"},
#endif
#ifdef ENETDOWN
    {ENETDOWN, "netdown"},
#endif
#ifdef ENETRESET
    {ENETRESET, "netreset"},
#endif
#ifdef ENETUNREACH
    {ENETUNREACH, "netunreach"},
#endif
#ifdef ENFILE
    {ENFILE, "nfile"},
#endif
#ifdef ENOANO
    {ENOANO, "noano"},
#endif
#ifdef ENOBUFS
    {ENOBUFS, "nobufs"},
#endif
#ifdef ENOCSI
    {ENOCSI, "nocsi"},
#endif
#ifdef ENODATA
    {ENODATA, "nodata"},
#endif
#ifdef ENODEV
    {ENODEV, "nodev"},
#endif
#ifdef ENOENT
    {ENOENT, "noent"},
#endif
#ifdef ENOEXEC
    {ENOEXEC, "noexec"},
#endif
#ifdef ENOKEY
    {ENOKEY, "nokey"},
#endif
#ifdef ENOLCK
    {ENOLCK, "nolck"},
#endif
#ifdef ENOLINK
    {ENOLINK, "nolink"},
#endif
#ifdef ENOMEDIUM
    {ENOMEDIUM, "nomedium"},
#endif
#ifdef ENOMEM
    {ENOMEM, "nomem"},
#endif
#ifdef ENOMSG
    {ENOMSG, "nomsg"},
#endif
#ifdef ENONET
    {ENONET, "nonet"},
#endif
#ifdef ENOPKG
    {ENOPKG, "nopkg"},
#endif
#ifdef ENOPROTOOPT
    {ENOPROTOOPT, "noprotoopt"},
#endif
#ifdef ENOSPC
    {ENOSPC, "nospc"},
#endif
#ifdef ENOSR
    {ENOSR, "nosr"},
#endif
#ifdef ENOSTR
    {ENOSTR, "nostr"},
#endif
#ifdef ENOSYS
    {ENOSYS, "nosys"},
#endif
#ifdef ENOTBLK
    {ENOTBLK, "notblk"},
#endif
#ifdef ENOTCONN
    {ENOTCONN, "notconn"},
#endif
#ifdef ENOTDIR
    {ENOTDIR, "notdir"},
#endif
#ifdef ENOTEMPTY
    {ENOTEMPTY, "notempty"},
#endif
#ifdef ENOTNAM
    {ENOTNAM, "notnam"},
#endif
#ifdef ENOTRECOVERABLE
    {ENOTRECOVERABLE, "notrecoverable"},
#endif
#ifdef ENOTSOCK
    {ENOTSOCK, "notsock"},
#endif
#ifdef ENOTSUP
    {ENOTSUP, "notsup"},
#endif
#ifdef ENOTTY
    {ENOTTY, "notty"},
#endif
#ifdef ENOTUNIQ
    {ENOTUNIQ, "notuniq"},
#endif
#ifdef ENXIO
    {ENXIO, "nxio"},
#endif
#ifdef EOPNOTSUPP
    {EOPNOTSUPP, "opnotsupp"},
#endif
#ifdef EOVERFLOW
    {EOVERFLOW, "overflow"},
#endif
#ifdef EOWNERDEAD
    {EOWNERDEAD, "ownerdead"},
#endif
#ifdef EPERM
    {EPERM, "perm"},
#endif
#ifdef EPFNOSUPPORT
    {EPFNOSUPPORT, "pfnosupport"},
#endif
#ifdef EPIPE
    {EPIPE, "pipe"},
#endif
#ifdef EPROTO
    {EPROTO, "proto"},
#endif
#ifdef EPROTONOSUPPORT
    {EPROTONOSUPPORT, "protonosupport"},
#endif
#ifdef EPROTOTYPE
    {EPROTOTYPE, "prototype"},
#endif
#ifdef ERANGE
    {ERANGE, "range"},
#endif
#ifdef EREMCHG
    {EREMCHG, "remchg"},
#endif
#ifdef EREMOTE
    {EREMOTE, "remote"},
#endif
#ifdef EREMOTEIO
    {EREMOTEIO, "remoteio"},
#endif
#ifdef ERESTART
    {ERESTART, "restart"},
#endif
#ifdef ERFKILL
    {ERFKILL, "rfkill"},
#endif
#ifdef EROFS
    {EROFS, "rofs"},
#endif
#ifdef ESHUTDOWN
    {ESHUTDOWN, "shutdown"},
#endif
#ifdef ESOCKTNOSUPPORT
    {ESOCKTNOSUPPORT, "socktnosupport"},
#endif
#ifdef ESPIPE
    {ESPIPE, "spipe"},
#endif
#ifdef ESRCH
    {ESRCH, "srch"},
#endif
#ifdef ESRMNT
    {ESRMNT, "srmnt"},
#endif
#ifdef ESTALE
    {ESTALE, "stale"},
#endif
#ifdef ESTRPIPE
    {ESTRPIPE, "strpipe"},
#endif
#ifdef ETIME
    {ETIME, "time"},
#endif
#ifdef ETIMEDOUT
    {ETIMEDOUT, "timedout"},
#endif
#ifdef ETOOMANYREFS
    {ETOOMANYREFS, "toomanyrefs"},
#endif
#ifdef ETXTBSY
    {ETXTBSY, "txtbsy"},
#endif
#ifdef EUCLEAN
    {EUCLEAN, "uclean"},
#endif
#ifdef EUNATCH
    {EUNATCH, "unatch"},
#endif
#ifdef EUSERS
    {EUSERS, "users"},
#endif
#ifdef EWOULDBLOCK
    {EWOULDBLOCK, "wouldblock"},
#endif
#ifdef EXDEV
    {EXDEV, "xdev"},
#endif
#ifdef EXFULL
    {EXFULL, "xfull"},
#endif
};

static_assert(std::ranges::is_sorted(kErrorNames, {}, &ErrorNameEntry::name),
              "the error-name table must stay sorted by name: the first hit must be the first name");

}  // namespace

std::string_view errorName(int code) noexcept {
  const auto* hit = std::ranges::find(kErrorNames, code, &ErrorNameEntry::code);
  return hit == std::end(kErrorNames) ? std::string_view("<UNKNOWN>") : hit->name;
}

std::string_view errorText(int code) noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  // strerror would invent "Unknown error N"; the description alone says when there is none.
  const char* text = ::strerrordesc_np(code);
  return text == nullptr ? std::string_view("Unknown error") : std::string_view(text);
#else
  const char* text = std::strerror(code);
  const std::string_view unknown = "Unknown error";
  if (text == nullptr || std::string_view(text).starts_with(unknown)) {
    return unknown;
  }
  return text;
#endif
}

}  // namespace stringset::selfcheck
