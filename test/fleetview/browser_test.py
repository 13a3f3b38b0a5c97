#!/usr/bin/python3
"""The fleet view's page in headless chromium, as a person would look at it: a mosquitto of the test's own,
three tavrel_vehicle processes on it, tavrel_fleetview watching it. Checks that the three vehicles appear
idle, that one driving its order shows as driving and its marker moves, that an emergency stop, an error
(a 3.0 state) and a vehicle's garbage show, and that a vehicle killed with SIGKILL turns offline.
Exits 77 (skipped) only when chromium, chromedriver or selenium is not installed.

usage: browser_test.py --build-dir DIR --source-dir DIR --work-dir DIR [--screenshot PNG] [--hold SECONDS]
"""
import argparse
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
MOSQUITTO = "/usr/sbin/mosquitto"
MOSQUITTO_PUB = "/usr/bin/mosquitto_pub"
BOUND = 20.0  # seconds for each thing the page must show


def skip_reason():
    for path, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver"), (MOSQUITTO, "mosquitto"),
                          (MOSQUITTO_PUB, "mosquitto-clients")):
        if not os.access(path, os.X_OK):
            return f"no {path} (Debian package {package})"
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "no selenium for /usr/bin/python3 (Debian package python3-selenium)"
    return None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, bound=10.0):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


class Rig:
    """The processes of the test; every one is stopped whatever happens, the broker last."""

    def __init__(self, work):
        self.work = work
        self.processes = []

    def start(self, name, arguments, **options):
        log = open(os.path.join(self.work, name + ".log"), "w")
        process = subprocess.Popen(arguments, stdout=options.get("stdout", log), stderr=log, text=True)
        self.processes.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(5)


def start_broker(rig):
    port = free_port()
    config = os.path.join(rig.work, "mosquitto.conf")
    lines = ["per_listener_settings false", "persistence false", "allow_anonymous true", "set_tcp_nodelay true",
             f"log_dest file {rig.work}/mosquitto.log", f"user {pwd.getpwuid(os.geteuid()).pw_name}",
             f"listener {port} 127.0.0.1"]
    with open(config, "w") as file:
        file.write("\n".join(lines) + "\n")
    rig.start("mosquitto", [MOSQUITTO, "-c", config])
    if not wait_for_port(port):
        raise RuntimeError("mosquitto did not start")
    return port


def start_vehicle(rig, args, broker, serial, x):
    params = os.path.join(rig.work, serial + ".yaml")
    with open(params, "w") as file:
        file.write(f"vda5050:\n  broker_url: tcp://127.0.0.1:{broker}\n  serial_number: {serial}\n"
                   f"vehicle:\n  initial_pose: {{x: {x}, y: 0.0, theta: 0.0, map_id: map}}\n")
    return rig.start(serial, [os.path.join(args.build_dir, "bin", "tavrel_vehicle"),
                              "--params-file", os.path.join(args.source_dir, "config", "vehicle.yaml"),
                              "--params-file", params])


def start_view(rig, args, broker):
    port = free_port()
    params = os.path.join(rig.work, "fleetview.yaml")
    with open(params, "w") as file:
        file.write(f"fleetview:\n  broker_url: tcp://127.0.0.1:{broker}\n  listen: 127.0.0.1:{port}\n")
    view = rig.start("fleetview", [os.path.join(args.build_dir, "bin", "tavrel_fleetview"),
                                   "--params-file", os.path.join(args.source_dir, "config", "fleetview.yaml"),
                                   "--params-file", params], stdout=subprocess.PIPE)
    first = view.stdout.readline().strip()
    expected = f"tavrel_fleetview: http://127.0.0.1:{port}/"
    if first != expected:
        raise RuntimeError(f"the view's first line is {first!r}, not {expected!r}")
    return expected.split(" ", 1)[1]


def publish(broker, topic, message):
    subprocess.run([MOSQUITTO_PUB, "-h", "127.0.0.1", "-p", str(broker), "-t", topic, "-m", message],
                   check=True, timeout=10)


def crafted_state(serial, version, extra):
    state = {"headerId": 1, "timestamp": "2026-12-20T12:00:00.000Z", "version": version, "manufacturer": "tavrel",
             "serialNumber": serial, "orderId": "", "orderUpdateId": 0, "lastNodeId": "", "lastNodeSequenceId": 0,
             "nodeStates": [], "edgeStates": [], "driving": False, "operatingMode": "AUTOMATIC",
             "errors": [], "actionStates": []}
    state.update(extra)
    return json.dumps(state)


def browser(work):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,800",
                 "--user-data-dir=" + tempfile.mkdtemp(dir=work, prefix="chromium-")):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(CHROMEDRIVER, log_path=os.path.join(work, "chromedriver.log")),
                            options=options)


def wait_until(what, check, bound=BOUND):
    deadline = time.monotonic() + bound
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"not within {bound:.0f} s: {what}")
        time.sleep(0.1)


def statuses(driver):
    return driver.execute_script(
        "return Object.fromEntries([...document.querySelectorAll('#vehicles [data-vehicle]')]"
        ".map(e => [e.dataset.vehicle, e.dataset.status]));")


def entry_text(driver, key):
    return driver.execute_script(
        "const e = document.querySelector(`#vehicles [data-vehicle=\"${arguments[0]}\"]`); return e ? e.textContent : '';",
        key)


def marker_x(driver, key):
    return driver.execute_script(
        "const m = document.querySelector(`[data-marker=\"${arguments[0]}\"]`); return m ? m.dataset.x : null;", key)


def run(args, rig):
    broker = start_broker(rig)
    vehicles = {f"sim-00{k}": start_vehicle(rig, args, broker, f"sim-00{k}", 20.0 * (k - 1)) for k in (1, 2, 3)}
    url = start_view(rig, args, broker)
    driver = browser(rig.work)
    try:
        driver.get(url)
        keys = [f"tavrel/{serial}" for serial in vehicles]
        wait_until("three idle vehicles", lambda: all(statuses(driver).get(key) == "idle" for key in keys))
        print("browser_test: three vehicles idle")

        rig.start("demo_master", [os.path.join(args.build_dir, "bin", "demo_master"), "--broker",
                                  f"tcp://127.0.0.1:{broker}", "--serial", "sim-001", "--origin", "0,0"])
        wait_until("sim-001 driving", lambda: statuses(driver).get("tavrel/sim-001") == "driving")
        start_x = wait_until("sim-001's marker", lambda: marker_x(driver, "tavrel/sim-001"))
        wait_until("sim-001's marker moving", lambda: marker_x(driver, "tavrel/sim-001") not in (None, start_x))
        print(f"browser_test: sim-001 driving, its marker moved from x = {start_x}")

        publish(broker, "uagv/v2/tavrel/estop-1/state",
                crafted_state("estop-1", "2.1.0", {"safetyState": {"eStop": "MANUAL", "fieldViolation": False},
                              "agvPosition": {"x": 5.0, "y": 6.0, "theta": 0.0, "mapId": "map"}}))
        publish(broker, "uagv/v3/tavrel/fault-1/state",
                crafted_state("fault-1", "3.0.0", {
                    "safetyState": {"activeEmergencyStop": "NONE", "fieldViolation": False},
                    "mobileRobotPosition": {"x": 25.0, "y": 6.0, "theta": 1.0, "mapId": "map", "localized": True},
                    "errors": [{"errorType": "DRIVE_FAULT", "errorLevel": "FATAL", "errorDescription": "motor 2"}]}))
        publish(broker, "uagv/v2/tavrel/sim-002/state", "{not json")
        wait_until("the e-stop", lambda: statuses(driver).get("tavrel/estop-1") == "emergency")
        wait_until("the error", lambda: statuses(driver).get("tavrel/fault-1") == "error")
        wait_until("the error's text", lambda: "FATAL DRIVE_FAULT: motor 2" in entry_text(driver, "tavrel/fault-1"))
        wait_until("sim-002's decode problem", lambda: "decode problem — state: not JSON" in entry_text(driver, "tavrel/sim-002"))
        print("browser_test: the e-stop, the error and the garbage show")

        vehicles["sim-003"].send_signal(signal.SIGKILL)
        vehicles["sim-003"].wait(10)
        wait_until("sim-003 offline after SIGKILL", lambda: statuses(driver).get("tavrel/sim-003") == "offline")
        print("browser_test: sim-003 offline after SIGKILL")

        driver.find_element("css selector", '#vehicles [data-vehicle="tavrel/sim-001"]').click()
        wait_until("sim-001's details", lambda: '"serialNumber": "sim-001"' in driver.find_element("id", "details-state").text)
        if args.hold:
            time.sleep(args.hold)
        if args.screenshot:
            driver.save_screenshot(args.screenshot)
        errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        if errors:
            raise AssertionError(f"the page logged errors: {errors}")
        print("browser_test: passed")
    finally:
        driver.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("--hold", type=float, default=0.0)
    args = parser.parse_args()
    reason = skip_reason()
    if reason:
        print(f"browser_test: skipped — {reason}")
        return 77
    shutil.rmtree(args.work_dir, ignore_errors=True)
    os.makedirs(args.work_dir)
    rig = Rig(args.work_dir)
    try:
        run(args, rig)
        return 0
    except (AssertionError, RuntimeError, subprocess.SubprocessError) as failure:
        print(f"browser_test: FAILED — {failure}; the logs are in {args.work_dir}")
        return 1
    finally:
        rig.stop_all()


if __name__ == "__main__":
    sys.exit(main())
