# Sourced by the scripts: puts the pinned Node.js first on PATH when set-up installed it here
# (it does so only where the system's own Node.js is too old for the page's tool chain).
_velmora_node_bin=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/node_modules/.bin
if [ -x "$_velmora_node_bin/node" ]; then
  case ":$PATH:" in
    *":$_velmora_node_bin:"*) ;;
    *) export PATH="$_velmora_node_bin:$PATH" ;;
  esac
  # This Node.js carries its own list of certificate authorities; let it trust the system's
  # as well, as Debian's own Node.js does, so npm reaches the registry through the same doors.
  if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -r /etc/ssl/certs/ca-certificates.crt ]; then
    export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
  fi
fi
unset _velmora_node_bin
