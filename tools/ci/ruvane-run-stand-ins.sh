# shellcheck shell=bash
# Stand-ins for tools/ci/ruvane-run-test.sh: ./ruvane reads this file when
# RUVANE_TEST_STAGES names it.
#
# The installation is the script's own, on stand-ins for the package
# manager's commands, which run as if this were root: every package is
# missing, and `apt-get install` enables what packages enable, in the test's
# systemd configuration (RUN_TEST_DIR/systemd): new-daemon.service at boot,
# new-user.service at every login, and old-daemon.service, enabled before,
# at one more target. systemctl writes what it is asked to
# RUN_TEST_DIR/systemctl.log; systemd runs when RUN_TEST_SYSTEMD is "yes".
# The build does nothing; the local services are on the test's ports
# (RUN_TEST_ACCOUNT_PORT, RUN_TEST_SIGNALING_PORT). The script's id goes to
# RUN_TEST_DIR/script.pid.

echo "$$" >"$RUN_TEST_DIR/script.pid"

id() { if [ "$*" = -u ]; then echo 0; else command id "$@"; fi; }
dpkg-query() { return 1; }
debconf-set-selections() { cat >/dev/null; }
apt-get() {
  [ "$1" = install ] || return 0
  local config=$RUN_TEST_DIR/systemd
  mkdir -p "$config/system/multi-user.target.wants" "$config/system/graphical.target.wants" \
    "$config/user/default.target.wants"
  ln -s /lib/systemd/system/new-daemon.service "$config/system/multi-user.target.wants/"
  ln -s /lib/systemd/system/old-daemon.service "$config/system/graphical.target.wants/"
  ln -s /usr/lib/systemd/user/new-user.service "$config/user/default.target.wants/"
}
systemctl() { echo "systemctl $*" >>"$RUN_TEST_DIR/systemctl.log"; }
systemd_runs() { [ "$RUN_TEST_SYSTEMD" = yes ]; }
systemd_config=$RUN_TEST_DIR/systemd

install_node_packages() { :; }
build() { :; }
account_service_port=$RUN_TEST_ACCOUNT_PORT
signaling_server_port=$RUN_TEST_SIGNALING_PORT
