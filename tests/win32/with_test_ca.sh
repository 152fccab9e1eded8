#!/bin/sh
# Runs a command with the HTTP peer's known test CA among the trusted roots.
#
#   with_test_ca.sh <command> [arguments...]
#
# Wine does not keep certificates added to a root store at run time; it reads the trusted
# roots from the host's bundle whenever a process starts. So the command runs in a mount
# namespace of its own in which the peer's trust-bundle.pem (the host's bundle plus the known
# CA, see http_peer.py) stands in the place of the host's bundle; nothing changes outside it.
# ZELK_HTTP_PEER_CA_TRUSTED=1 tells the command that this worked. Where it cannot work (no
# bundle, no permission for a mount namespace) the command runs as it is, without it.
bundle="${ZELK_HTTP_PEER_DIR:-}/trust-bundle.pem"
host_bundle=/etc/ssl/certs/ca-certificates.crt
if [ -n "${ZELK_HTTP_PEER_DIR:-}" ] && [ -f "$bundle" ] && [ -f "$host_bundle" ] &&
   unshare --mount true 2>/dev/null; then
  exec unshare --mount sh -c '
    if mount --bind "$1" "$2" 2>/dev/null; then
      shift 2
      ZELK_HTTP_PEER_CA_TRUSTED=1 exec "$@"
    fi
    shift 2
    exec "$@"' with_test_ca "$bundle" "$host_bundle" "$@"
fi
exec "$@"
