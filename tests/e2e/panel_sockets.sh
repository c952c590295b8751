#!/usr/bin/env bash
# The operator's panel of four sockets (kvb-panel) against four real headless stations.
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/panel_sockets.py"
