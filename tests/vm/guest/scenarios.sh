# The scenarios the VM tests run in the guest, each in a fresh copy of a template prefix, its
# results in $OUT/NAME. Sourced after lib.sh. The product is /x/product/DUDiRezaSetup.exe.

SETUP='C:\setup\DUDiRezaSetup.exe'

# install_product DIR: the product into C:\setup, the program folder's name for this prefix
install_product() {
    mkdir -p "$C/setup"
    cp /x/product/DUDiRezaSetup.exe "$C/setup/"
    if [ -d "$C/windows/syswow64" ]; then
        PROGRAMS='C:\Program Files (x86)'
    else
        PROGRAMS='C:\Program Files'
    fi
    UNINSTALLER="$PROGRAMS\\DUDireza\\Uninstall.exe"
    UNINSTALLER_UNIX="$C/$(echo "${UNINSTALLER#C:\\}" | tr '\\' /)"
}

# A 32-bit Firefox the product finds in the registry (as a 32-bit program sees it), with the
# folder its preference file goes into.
seed_firefox() {
    wine reg add "HKLM\\SOFTWARE\\Mozilla\\Mozilla Firefox\\115.0 (x86 en-US)\\Main" \
        /v "Install Directory" /d "$PROGRAMS\\Mozilla Firefox" /f /reg:32 >/dev/null 2>&1 </dev/null
    mkdir -p "$C/$(echo "${PROGRAMS#C:\\}" | tr '\\' /)/Mozilla Firefox/defaults/pref"
}

installation_programs() {
    wait_for_journal 90 VLReg_pvbc.exe TLKUsbKeyTools.exe gdca_tlk_daemon.exe ||
        say "the installation's programs did not all write their journal lines"
    # The registration servers (the installation waits for them before it ends).
    wait_for 60 not_running regsvr32.exe || say "a registration server still runs"
}

# begin_scenario NAME ARCH LANG WHAT: the results folder R, a fresh prefix of the architecture
# and language with the product copied in; fails (leaving R/error) when there is no template
begin_scenario() {
    R=$OUT/$1
    mkdir -p "$R"
    say "$4 $1 ($2-bit, $3)"
    fresh_prefix "$2" "$3" /root/prefix ||
        { echo "no $2-bit template prefix" >"$R/error"; return 1; }
    install_product
}

# end_scenario NAME: the setup log kept, the prefix gone
end_scenario() {
    keep_log "$1/setup.log"
    wineserver -k
    rm -rf /root/prefix
}

# wait_for_self_removal: the self-delete helper takes the uninstaller once the uninstaller has
# ended (a minute at most)
wait_for_self_removal() {
    wait_for 60 test ! -e "$UNINSTALLER_UNIX"
}

# The class KeyWarden.dll registers, and KeyWarden_64.dll (product/com_classes.def).
KEYWARDEN_CLASS='{F9FCABD8-5794-4D19-9014-0937763E9263}'
KEYWARDEN_64_CLASS='{A69B758A-2926-42C7-9F9E-F250DEB6A01B}'

# shortcut_of TARGET PLACE: the Unix path of the shortcut $R/installed/links.txt lists with a
# target ending in \TARGET and a path holding \PLACE\ (the names differ by language)
shortcut_of() {
    _link=$(tr -d '\r' <"$R/installed/links.txt" | TARGET="\\$1" PLACE="\\$2\\" awk '
        BEGIN { target = ENVIRON["TARGET"]; place = ENVIRON["PLACE"] }
        index($0, "link=") == 1 { link = substr($0, 6) }
        index($0, "target=") == 1 && index(link, place) &&
            substr($0, length($0) - length(target) + 1) == target { print link; exit }')
    echo "$C/$(echo "${_link#C:\\}" | tr '\\' /)"
}

# seed_drifts ARCH: one difference from the installation of each kind the check names
# (roundtrip.py's DRIFTS lists what it must find): in the product's system folder a library
# deleted and one of other bytes, on 64-bit Windows the same in the native system folder; the
# INI file changed; the key tool's Start-menu shortcut deleted, the desktop one made the
# uninstaller's; in the product's view TLKVersion 5500, a log-on value deleted, the uninstall
# entry's publisher changed; in the native view a provider's "Image Path" changed and
# KeyWarden's registration (KeyWarden_64.dll's on 64-bit Windows) deleted.
seed_drifts() {
    _system=$C/windows/system32
    _class=$KEYWARDEN_CLASS
    _provider='Velmura CSP for PVBC v2.0'
    # The 32-bit view as the 64-bit reg.exe names it on 64-bit Windows.
    _own=SOFTWARE
    if [ "$1" = 64 ]; then
        _system=$C/windows/syswow64
        _class=$KEYWARDEN_64_CLASS
        _own='SOFTWARE\Wow6432Node'
        rm "$C/windows/system32/VLCSP_pvbc_64.dll"
        echo "other bytes" >"$C/windows/system32/TLKExtUI_64.dll"
    fi
    rm "$_system/VlKeyAPI.dll"
    echo "other bytes" >"$_system/VLTokenAPI_pvbc.dll"
    printf '[Other]\r\nValue=1\r\n' >>"$C/users/Public/DUDiReza/DUDiReza.ini"
    rm "$(shortcut_of TLKUsbKeyTools.exe 'Start Menu')"
    cp "$(shortcut_of Uninstall.exe 'Start Menu')" "$(shortcut_of TLKUsbKeyTools.exe Desktop)"
    cat >/tmp/drifts.reg <<EOF
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\$_own\\DUDireza]
"TLKVersion"=dword:0000157c

[HKEY_LOCAL_MACHINE\\$_own\\Microsoft\\Windows\\CurrentVersion\\Run]
"VLReg_pvbc(user)"=-

[HKEY_LOCAL_MACHINE\\$_own\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\DUDiReza_V4]
"Publisher"="Someone else"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\$_provider]
"Image Path"="C:\\\\windows\\\\system32\\\\other.dll"

[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\$_class\\InprocServer32]
EOF
    # Wine's reg import deletes a key in the view of its own bitness whatever view it is
    # given: on 64-bit Windows the 64-bit reg.exe (`wine reg` is the 32-bit one).
    if [ "$1" = 64 ]; then
        /usr/lib/wine/wine64 reg import 'Z:\tmp\drifts.reg' /reg:64
    else
        wine reg import 'Z:\tmp\drifts.reg'
    fi >"$R/seed.out" 2>&1 </dev/null || say "the registry drifts were not all seeded"
    rm -f /tmp/drifts.reg
}

# verify_and_repair NAME ARCH LANG: on the installation, /Verify (whole); drifts seeded, snapshot,
# /Verify (drifted), snapshot (unchanged); the installed uninstaller's /Repair, /Verify (whole),
# the seeded shortcuts as the shell reads them, snapshot. The reports (C:\verify-*.json,
# C:\repair.json) go into R once the last snapshot has them, and off drive C:.
verify_and_repair() {
    timed "$1-verify-clean" exit_code "$R/verify-clean.out" "$SETUP" '/Verify=C:\verify-clean.json'
    # Every language verifies its clean installation; the drifts and the repair, the same in
    # every language, once per Windows kind (the English round trip).
    if [ "$3" != en_US.UTF-8 ]; then
        mv "$C/verify-clean.json" "$R/" 2>/dev/null || echo "(no report)" >"$R/verify-clean.json"
        return
    fi
    timed "$1-seed" seed_drifts "$2"
    timed "$1-snapshot" snapshot "$R/seeded"
    timed "$1-verify-drift" exit_code "$R/verify-drift.out" "$SETUP" '/Verify=C:\verify-drift.json'
    timed "$1-snapshot" snapshot "$R/verified"
    timed "$1-repair" exit_code "$R/repair.out" "$UNINSTALLER" /Repair '/Verify=C:\repair.json'
    timed "$1-verify-repaired" exit_code "$R/verify-repaired.out" "$SETUP" \
        '/Verify=C:\verify-repaired.json'
    # The shortcuts the repair made again, read while its session still runs (the first
    # program of a session waits for Wine to start it).
    mkdir -p "$R/repaired"
    timed "$1-links" links "$R/repaired" "$(shortcut_of TLKUsbKeyTools.exe 'Start Menu')" \
        "$(shortcut_of TLKUsbKeyTools.exe Desktop)"
    timed "$1-snapshot" snapshot "$R/repaired"
    for _report in verify-clean verify-drift repair verify-repaired; do
        mv "$C/$_report.json" "$R/" 2>/dev/null || echo "(no report)" >"$R/$_report.json"
    done
}

# round_trip NAME ARCH LANG: snapshot, full-silent installation, snapshot and shortcuts,
# verification and repair (verify_and_repair), removal by the installed uninstaller, snapshot
# once everything it started has ended
round_trip() {
    begin_scenario "$1" "$2" "$3" "round trip" || return
    seed_firefox
    timed "$1-snapshot" snapshot "$R/before"
    timed "$1-install" exit_code "$R/install.out" "$SETUP" /FullSilent
    installation_programs
    timed "$1-snapshot" snapshot "$R/installed"
    links "$R/installed"
    keep_log "$1/install.log"
    verify_and_repair "$1" "$2" "$3"
    # Wine's loader names every module each process loads (in removal.out): which rundll32
    # loaded the self-delete library.
    (
        export WINEDEBUG=-all,+loaddll
        timed "$1-removal" exit_code "$R/removal.out" "$UNINSTALLER" /FullSilent
    )
    wait_idle 120 || say "programs of the removal still run"
    wait_for_self_removal
    timed "$1-snapshot" snapshot "$R/after"
    end_scenario "$1"
}

# hold_library R: a 32-bit program opens VLCSP_pvbc.dll of the system folder without sharing
# and keeps it until release_library (its output in R/holder.out)
hold_library() {
    wine "$HELPERS/holder.exe" open 'C:\windows\system32\VLCSP_pvbc.dll' 'C:\stop-holder' \
        >"$1/holder.out" 2>&1 </dev/null &
    _holder=$!
    wait_for_file 60 "$C/stop-holder.ready" || say "the holder did not start"
    cp "$C/stop-holder.ready" "$1/holder.ready" 2>/dev/null
}

release_library() {
    touch "$C/stop-holder"
    wait $_holder
    echo "holder exit $?" >>"$1/holder.out"
}

# restart_and_close NAME R: the prefix restarted as Windows restarts (wineboot -r carries out the restart
# list), then its snapshot in R/after, the setup log kept, the prefix gone
restart_and_close() {
    wineserver -k
    timed "$1-restart" wineboot -r >"$2/restart.out" 2>&1 </dev/null
    wineserver -k
    wineserver -p
    timed "$1-snapshot" snapshot "$2/after"
    end_scenario "$1"
}

# held_restart NAME ARCH LANG: installation; a 32-bit program loads a product library; the
# removal (3010); the holder ends; a restart (wineboot -r) carries out the restart list
held_restart() {
    begin_scenario "$1" "$2" "$3" "held library and restart" || return
    timed "$1-snapshot" snapshot "$R/before"
    exit_code "$R/install.out" "$SETUP" /FullSilent
    installation_programs
    hold_library "$R"
    timed "$1-removal" exit_code "$R/removal.out" "$UNINSTALLER" /FullSilent
    release_library "$R"
    wait_idle 120 || say "programs of the removal still run"
    rm -f "$C/stop-holder" "$C/stop-holder.ready"
    timed "$1-snapshot" snapshot "$R/removed"
    restart_and_close "$1" "$R"
}

# wizard_window: the wizard's window on the screen (its id in _window)
wizard_window() {
    _window=$(xdotool search --onlyvisible --name 'Wizard' 2>/dev/null | head -1)
    [ -n "$_window" ]
}

# settled_screen FILE: the screen (xwd) once it stops changing: taken every half second until
# two pictures in a row are the same (30 s at most; then the last one)
settled_screen() {
    _left=60
    xwd -root -silent -display :1 -out /tmp/screen.last
    while [ $_left -gt 0 ]; do
        sleep 0.5
        xwd -root -silent -display :1 -out /tmp/screen.new
        cmp -s /tmp/screen.new /tmp/screen.last && break
        mv /tmp/screen.new /tmp/screen.last
        _left=$((_left - 1))
    done
    mv /tmp/screen.last "$1"
    rm -f /tmp/screen.new
}

# action_given_back TITLE FILE: the dialog's controls (wintext) into FILE; true once its action
# button (1014) is enabled again, as the run leaves it on the finished page
action_given_back() {
    wine "$HELPERS/wintext.exe" "$1" 20 >"$2" 2>&1 </dev/null
    tr -d '\r' <"$2" | grep -qx '1014.enabled=1'
}

# logged TEXT: the setup's log holds TEXT
logged() { grep -qF "$1" "$_log" 2>/dev/null; }

# setup_ended: the setup started in the wizard scenario has ended
setup_ended() { ! kill -0 $_setup 2>/dev/null; }

# wizard NAME ARCH LANG: the wizard on Xvfb (no window manager), Enter on its confirm page, Enter
# on its finished page; screenshots of the screen (xwd) at each page, each once it is drawn
wizard() {
    R=$OUT/$1
    mkdir -p "$R"
    say "wizard $1 ($2-bit, $3)"
    Xvfb :1 -screen 0 1024x768x24 -nolisten tcp >"$R/xvfb.log" 2>&1 &
    _xvfb=$!
    wait_for 30 test -S /tmp/.X11-unix/X1 || say "Xvfb did not come up"
    export DISPLAY=:1
    fresh_prefix "$2" "$3" /root/prefix || { echo "no $2-bit template prefix" >"$R/error"; return; }
    wine reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f >/dev/null 2>&1 </dev/null
    install_product
    exit_code "$R/wizard.out" "$SETUP" &
    _setup=$!
    _window=
    wait_for 120 wizard_window
    echo "window=$_window" >"$R/windows.txt"
    _title=
    [ -n "$_window" ] && _title=$(xdotool getwindowname "$_window")
    echo "title=$_title" >>"$R/windows.txt"
    settled_screen "$R/1-confirm.xwd"
    # The dialog's controls as the program sees them (the focus among them).
    wine "$HELPERS/wintext.exe" "$_title" 20 >"$R/confirm-dialog.txt" 2>&1 </dev/null
    xdotool key --window "$_window" Return
    _log=$C/users/root/Temp/DUDiReza_Setup.log
    wait_for 240 logged 'installation run finished'
    # The finished page: its action button given back, then the screen as drawn.
    wait_for 60 action_given_back "$_title" "$R/finished-dialog.txt"
    settled_screen "$R/2-finished.xwd"
    echo "finished-window=$(xdotool search --onlyvisible --name 'Wizard' 2>/dev/null | head -1)" \
        >>"$R/windows.txt"
    xdotool key --window "$_window" Return
    if ! wait_for 15 setup_ended; then
        # Enter did not end it: a click on the action button (control 1014), at its place
        # in the dialog as the program gives it.
        echo "enter-ended-the-wizard=no" >>"$R/windows.txt"
        _place=$(sed -n 's/^1014\.rect=//p' "$R/finished-dialog.txt" | tr -d '\r')
        _x=$(echo "$_place" | awk -F, '{print int(($1 + $3) / 2)}')
        _y=$(echo "$_place" | awk -F, '{print int(($2 + $4) / 2)}')
        echo "finish-clicked-at=$_x,$_y" >>"$R/windows.txt"
        xdotool mousemove --window "$_window" "$_x" "$_y" click 1
        wait_for 60 setup_ended
    else
        echo "enter-ended-the-wizard=yes" >>"$R/windows.txt"
    fi
    setup_ended || say "the wizard did not end after Finish"
    echo "after-finish-window=$(xdotool search --onlyvisible --name 'Wizard' 2>/dev/null |
        head -1)" >>"$R/windows.txt"
    xwd -root -silent -display :1 -out "$R/3-closed.xwd"
    keep_log "$1/setup.log"
    wineserver -k
    kill $_xvfb
    unset DISPLAY
    rm -rf /root/prefix
}

# product_run NAME ARCH LANG: for scripts/run --i686: snapshot, the product with the switches
# in /x/switches (one a line), snapshot and shortcuts, the journal; with /x/remove also the
# installed uninstaller (/FullSilent) and a last snapshot
product_run() {
    # The positional parameters become the switches below.
    _name=$1
    begin_scenario "$1" "$2" "$3" "product run ($(tr '\n' ' ' </x/switches))" || return
    snapshot "$R/before"
    set --
    while read -r _switch; do
        [ -n "$_switch" ] && set -- "$@" "$_switch"
    done </x/switches
    timed "$_name-setup" exit_code "$R/install.out" "$SETUP" "$@"
    installation_programs
    snapshot "$R/installed"
    links "$R/installed"
    cp "$C/ProgramData/DUDiRezaStandIns/journal.log" "$R/journal.log" 2>/dev/null
    if [ -f /x/remove ]; then
        timed "$_name-removal" exit_code "$R/removal.out" "$UNINSTALLER" /FullSilent
        wait_idle 120 || say "programs of the removal still run"
        wait_for_self_removal
        snapshot "$R/after"
    fi
    end_scenario "$_name"
}

# held_reinstall NAME ARCH LANG: installation; VLCSP_pvbc.dll replaced by other bytes (an older
# version) and held open without sharing by a 32-bit program; a second installation (3010: its
# copy waits beside the library for the restart); the holder ends; a restart
held_reinstall() {
    begin_scenario "$1" "$2" "$3" "reinstallation over a held library and restart" || return
    exit_code "$R/install.out" "$SETUP" /FullSilent
    installation_programs
    _library=$(ls "$C/windows/syswow64/VLCSP_pvbc.dll" "$C/windows/system32/VLCSP_pvbc.dll" \
        2>/dev/null | head -1)
    echo "an older version" >"$_library"
    hold_library "$R"
    timed "$1-reinstall" exit_code "$R/reinstall.out" "$SETUP" /FullSilent
    release_library "$R"
    rm -f "$C/stop-holder" "$C/stop-holder.ready"
    timed "$1-snapshot" snapshot "$R/reinstalled"
    restart_and_close "$1" "$R"
}
