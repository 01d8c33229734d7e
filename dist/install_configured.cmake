# Run by `cmake --install` (and by CPack): writes the menu entries, the polkit policy, the exporter's service
# and the manual pages with the absolute paths of the prefix being installed to, under DESTDIR. Variables
# come from dist/CMakeLists.txt.
function(kvt_absolute out dir)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
endfunction()

kvt_absolute(datadir "${KVT_DATADIR}")
kvt_absolute(libexecdir "${KVT_LIBEXECDIR}")
kvt_absolute(mandir "${KVT_MANDIR}")
kvt_absolute(polkitdir "${KVT_POLKIT_ACTIONS_DIR}")
# As GNUInstallDirs has it: a package in /usr keeps its state in /var.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND NOT IS_ABSOLUTE "${KVT_LOCALSTATEDIR}")
    set(localstatedir "/${KVT_LOCALSTATEDIR}")
else()
    kvt_absolute(localstatedir "${KVT_LOCALSTATEDIR}")
endif()

set(KVT_SIM_DRIVER_FOLDER "${datadir}/kvt-sim")
# Where prepare-msr-sys puts msr.sys for kvt --counters msr, which is started there.
set(KVT_DRIVER_FOLDER "${localstatedir}/lib/kvt")
set(KVT_HELPER "${libexecdir}/kvt/kvt-helper")
set(KVT_HEADLESS "${libexecdir}/kvt/kvt-headless")
# Debian 12 keeps the units of a package in /lib/systemd/system.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(unitdir "/lib/systemd/system")
else()
    set(unitdir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()

# The manual pages write a path's hyphens as troff wants them: \-.
string(REPLACE "-" "\\-" KVT_MAN_LIBEXECDIR "${libexecdir}")
string(REPLACE "-" "\\-" KVT_MAN_DRIVER_FOLDER "${KVT_DRIVER_FOLDER}")
string(REPLACE "-" "\\-" KVT_MAN_SIM_DRIVER_FOLDER "${KVT_SIM_DRIVER_FOLDER}")

set(staging "${KVT_DIST_BINARY}/configured")
file(MAKE_DIRECTORY "${staging}/kvt")
configure_file("${KVT_DIST_SOURCE}/org.kvt.KvtSim.desktop.in" "${staging}/org.kvt.KvtSim.desktop" @ONLY)
configure_file("${KVT_DIST_SOURCE}/org.kvt.Kvt.desktop.in" "${staging}/org.kvt.Kvt.desktop" @ONLY)
configure_file("${KVT_DIST_SOURCE}/org.kvt.Kvt.policy.in" "${staging}/org.kvt.Kvt.policy" @ONLY)
configure_file("${KVT_DIST_SOURCE}/kvt-exporter.service.in" "${staging}/kvt-exporter.service" @ONLY)

file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE
     FILES "${staging}/org.kvt.KvtSim.desktop" "${staging}/org.kvt.Kvt.desktop")
file(INSTALL DESTINATION "${polkitdir}" TYPE FILE FILES "${staging}/org.kvt.Kvt.policy")
file(INSTALL DESTINATION "${localstatedir}/lib" TYPE DIRECTORY FILES "${staging}/kvt")
# The exporter's service, installed and not enabled.
file(INSTALL DESTINATION "${unitdir}" TYPE FILE FILES "${staging}/kvt-exporter.service")

# The manual pages, compressed as Debian ships them (-n: no time stamp, so the package is reproducible).
file(MAKE_DIRECTORY "${staging}/man")
foreach(page IN LISTS KVT_MAN_PAGES)
    set(source "${KVT_DIST_SOURCE}/man/${page}.1")
    if(EXISTS "${source}.in")
        set(source "${source}.in")
    endif()
    configure_file("${source}" "${staging}/man/${page}.1" @ONLY)
    execute_process(COMMAND gzip -9n -c "${staging}/man/${page}.1" OUTPUT_FILE "${staging}/man/${page}.1.gz"
                    RESULT_VARIABLE compressed)
    if(NOT compressed EQUAL 0)
        message(FATAL_ERROR "gzip could not compress the manual page ${page}.1")
    endif()
    file(INSTALL DESTINATION "${mandir}/man1" TYPE FILE FILES "${staging}/man/${page}.1.gz")
endforeach()
