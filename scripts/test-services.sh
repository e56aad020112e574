# Starts the services the desktop tests need and exports where they are:
#   DISPLAY      an Xvfb screen (XTEST on) with openbox as its window manager, also as
#                ORVALLO_TEST_DISPLAY
#   PULSE_SERVER a PulseAudio server whose default source ("orvallo_mic") records the monitor
#                of a null sink ("orvallo_null"), so whatever is played into that sink can be
#                recorded. The monitor is remapped into a source of its own because Qt
#                Multimedia does not list monitor sources as audio inputs.
#   ORVALLO_TEST_DBUS the address of a private session bus (dbus-daemon) for the
#                tests of the desktop's D-Bus services (the global-shortcut portal); the tests
#                bring their own services onto it. DBUS_SESSION_BUS_ADDRESS is left alone.
# Source it from bash: `source scripts/test-services.sh`; `stop_test_services` ends them.
# Everything runs with a private runtime folder; nothing of the user's session is used.

_orvallo_services_dir=$(mktemp -d /tmp/orvallo-services.XXXXXX)
_orvallo_service_pids=()

_orvallo_start_x() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$_orvallo_services_dir/xvfb.log" 2>&1 &
    _orvallo_service_pids+=($!)
    local i
    for i in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.05
    done
    if [ -e "/tmp/.X11-unix/X$n" ]; then
      export DISPLAY=":$n"
      # Tests that press keys and take the focus run only on this display, never the user's.
      export ORVALLO_TEST_DISPLAY=":$n"
      HOME="$_orvallo_services_dir" openbox >"$_orvallo_services_dir/openbox.log" 2>&1 &
      _orvallo_service_pids+=($!)
      sleep 0.5
      return 0
    fi
  done
  echo "test services: Xvfb did not start" >&2
  return 1
}

_orvallo_start_pulse() {
  local run="$_orvallo_services_dir/pulse-runtime"
  mkdir -p "$run" && chmod 700 "$run"
  XDG_RUNTIME_DIR="$run" HOME="$_orvallo_services_dir" \
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$run/native" \
    --load="module-null-sink sink_name=orvallo_null" \
    --load="module-remap-source master=orvallo_null.monitor source_name=orvallo_mic" \
    --load="module-always-sink" \
    >"$_orvallo_services_dir/pulse.log" 2>&1 &
  _orvallo_service_pids+=($!)
  local i
  for i in $(seq 1 100); do
    [ -S "$run/native" ] && break
    sleep 0.05
  done
  if [ ! -S "$run/native" ]; then
    echo "test services: PulseAudio did not start" >&2
    return 1
  fi
  export PULSE_SERVER="unix:$run/native"
  HOME="$_orvallo_services_dir" pactl set-default-sink orvallo_null >/dev/null 2>&1
  HOME="$_orvallo_services_dir" pactl set-default-source orvallo_mic >/dev/null 2>&1
  return 0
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
  _orvallo_service_pids+=($!)
  local i
  for i in $(seq 1 100); do
    [ -S "$socket" ] && break
    sleep 0.05
  done
  if [ ! -S "$socket" ]; then
    echo "test services: dbus-daemon did not start" >&2
    return 1
  fi
  export ORVALLO_TEST_DBUS="unix:path=$socket"
  return 0
}

stop_test_services() {
  local p
  for p in "${_orvallo_service_pids[@]}"; do kill "$p" 2>/dev/null; done
  wait "${_orvallo_service_pids[@]}" 2>/dev/null
  rm -rf "$_orvallo_services_dir"
}

_orvallo_start_x
_orvallo_start_pulse
_orvallo_start_dbus
