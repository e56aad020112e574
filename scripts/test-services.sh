#!/usr/bin/env bash
# The services the desktop tests need, private to one test run:
#   DISPLAY      an Xvfb screen (XTEST on) with openbox as its window manager, also as
#                ORVALLO_TEST_DISPLAY
#   PULSE_SERVER a PulseAudio server whose default source ("orvallo_mic") records the monitor
#                of a null sink ("orvallo_null"), so whatever is played into that sink can be
#                recorded. The monitor is remapped into a source of its own because Qt
#                Multimedia does not list monitor sources as audio inputs.
#   DBUS_SESSION_BUS_ADDRESS, also as ORVALLO_TEST_DBUS
#                a private session bus (dbus-daemon) for the tests of the desktop's D-Bus
#                services (the global-shortcut portal); the tests bring their own services
#                onto it.
#
#   scripts/test-services.sh COMMAND [ARG...]
# runs COMMAND with the services and stops them when it ends, fails or is interrupted; its
# exit status is COMMAND's (`make test` runs ctest so). From bash, `source
# scripts/test-services.sh` starts them in the current shell and `stop_test_services` ends
# them.
#
# Nothing of the user's session is used, even when this runs inside one: the variables that
# lead to the user's display, Wayland compositor, sound server, session bus and runtime folder
# are replaced or cleared before anything starts, so neither the services nor the tests can
# reach them. A service that does not start is reported here; the tests that need it then
# skip, or fail under CI=true.

_orvallo_services_dir=$(mktemp -d /tmp/orvallo-services.XXXXXX)
_orvallo_service_pids=()

_orvallo_leave_user_session() {
  unset WAYLAND_DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE XDG_CURRENT_DESKTOP \
    XDG_SESSION_DESKTOP DESKTOP_SESSION SESSION_MANAGER XAUTHORITY XAUTHLOCALHOSTNAME \
    DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE AT_SPI_BUS_ADDRESS \
    PULSE_COOKIE PULSE_SINK PULSE_SOURCE PULSE_RUNTIME_PATH PULSE_STATE_PATH \
    PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR \
    QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR \
    QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI \
    QT_IM_MODULE XMODIFIERS GTK_IM_MODULE GDK_BACKEND
  # Until the private services are up, none of the user's is reachable: no display, no sound
  # server, a session bus that does not exist (and no autolaunched one), an empty runtime folder.
  export DISPLAY= ORVALLO_TEST_DISPLAY= ORVALLO_TEST_DBUS=
  export PULSE_SERVER="unix:$_orvallo_services_dir/no-sound-server"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$_orvallo_services_dir/no-session-bus"
  mkdir -p "$_orvallo_services_dir/runtime" && chmod 700 "$_orvallo_services_dir/runtime"
  export XDG_RUNTIME_DIR="$_orvallo_services_dir/runtime"
  # The services (PulseAudio's cookie, openbox's log) and the tests write nothing into the
  # user's own configuration, cache, data or state folders.
  export XDG_CONFIG_HOME="$_orvallo_services_dir/config" XDG_CACHE_HOME="$_orvallo_services_dir/cache" \
    XDG_DATA_HOME="$_orvallo_services_dir/data" XDG_STATE_HOME="$_orvallo_services_dir/state"
}

# Keeps the service just started in the background, to be stopped with the others, and waits
# up to 20 s (a busy machine starts slowly) for its socket.
_orvallo_await_service() { # NAME SOCKET
  _orvallo_service_pids+=($!)
  local i
  for i in $(seq 1 400); do
    [ -S "$2" ] && return 0
    sleep 0.05
  done
  echo "test services: $1 did not start" >&2
  return 1
}

_orvallo_start_dbus() {
  if ! command -v dbus-daemon >/dev/null 2>&1; then
    echo "test services: dbus-daemon is missing" >&2
    return 1
  fi
  local socket="$_orvallo_services_dir/session-bus"
  # A bus of its own configuration: no service is started on demand, so the real portal
  # (or any other service installed here) never appears on it.
  cat >"$_orvallo_services_dir/session-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$_orvallo_services_dir/session-bus.conf" --nofork --nopidfile \
    >"$_orvallo_services_dir/dbus.log" 2>&1 &
  _orvallo_await_service dbus-daemon "$socket" || return 1
  export ORVALLO_TEST_DBUS="unix:path=$socket"
  export DBUS_SESSION_BUS_ADDRESS="$ORVALLO_TEST_DBUS"
  return 0
}

_orvallo_start_x() {
  # Xvfb takes a free display number itself and writes it once it accepts connections, so two
  # test runs that start at the same moment never share a display.
  local numbers="$_orvallo_services_dir/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numbers" \
    >"$_orvallo_services_dir/xvfb.log" 2>&1 &
  _orvallo_service_pids+=($!)
  local i n=""
  for i in $(seq 1 400); do
    # Only a whole line counts: the number is complete with its newline.
    read -r n <"$numbers" && [ -n "$n" ] && break
    n=""
    sleep 0.05
  done
  if [ -z "$n" ]; then
    echo "test services: Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$n"
  # Tests that press keys and take the focus run only on this display, never the user's.
  export ORVALLO_TEST_DISPLAY=":$n"
  HOME="$_orvallo_services_dir" openbox >"$_orvallo_services_dir/openbox.log" 2>&1 &
  _orvallo_service_pids+=($!)
  sleep 0.5
  return 0
}

_orvallo_start_pulse() {
  local run="$_orvallo_services_dir/pulse-runtime"
  mkdir -p "$run" && chmod 700 "$run"
  # Off the session bus: a PulseAudio there owns org.PulseAudio1, and a test's own server
  # started later on that bus would then refuse to start.
  XDG_RUNTIME_DIR="$run" HOME="$_orvallo_services_dir" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$_orvallo_services_dir/no-session-bus" \
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$run/native" \
    --load="module-null-sink sink_name=orvallo_null" \
    --load="module-remap-source master=orvallo_null.monitor source_name=orvallo_mic" \
    --load="module-always-sink" \
    >"$_orvallo_services_dir/pulse.log" 2>&1 &
  _orvallo_await_service PulseAudio "$run/native" || return 1
  export PULSE_SERVER="unix:$run/native"
  HOME="$_orvallo_services_dir" pactl set-default-sink orvallo_null >/dev/null 2>&1
  HOME="$_orvallo_services_dir" pactl set-default-source orvallo_mic >/dev/null 2>&1
  return 0
}

stop_test_services() {
  local p
  for p in "${_orvallo_service_pids[@]}"; do kill "$p" 2>/dev/null; done
  wait "${_orvallo_service_pids[@]}" 2>/dev/null
  _orvallo_service_pids=()
  rm -rf "$_orvallo_services_dir"
}

# Run as a program: the services live exactly as long as the command.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  if [ $# -eq 0 ]; then
    echo "usage: scripts/test-services.sh COMMAND [ARG...]" >&2
    exit 2
  fi
  trap stop_test_services EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
fi

_orvallo_leave_user_session
# The bus first: the other services then find only the private one.
_orvallo_start_dbus
_orvallo_start_x
_orvallo_start_pulse

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  "$@"
  exit $?
fi
