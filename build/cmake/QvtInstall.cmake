# What an installation holds: every deliverable, and which of them are servers that the
# install script registers. A new deliverable or server adds itself to these lists.
# The software token (qvtsofttoken) is registered with the provider registry by the install
# script (its module path and slot), not as a COM server.
set(QVT_INSTALLED_LIBRARIES qvt_win qvt_res qvt_com qvt_ui qvt_activex qvtwab asnkit QvtPolicyAPI vqeid
                            qvtsofttoken qvt_pkcs11 vctoolkit vqvalutil QvtComRes VqQndVsp VqValVSP
                            KQPINVSP qvt_storage qvt_wininet)
# The Windows LDAP client and the LDAP certificate search library.
list(APPEND QVT_INSTALLED_LIBRARIES qvt_wldap ldapfind)
# The Office add-in.
list(APPEND QVT_INSTALLED_LIBRARIES ZulOffice)
# Its Word extension, which links ZulOffice and the Word reader vqdocvwr beside it.
list(APPEND QVT_INSTALLED_LIBRARIES KqOffice vqdocvwr)
# The tablet library the handwritten-signature capture loads from lib/.
list(APPEND QVT_INSTALLED_LIBRARIES wintab32)
# Simple MAPI, which the platform's Windows library finds beside itself as "MAPI32.DLL".
list(APPEND QVT_INSTALLED_LIBRARIES qvt_mapi)
# The desktop add-in, which loads KqOffice and simple MAPI from lib/.
list(APPEND QVT_INSTALLED_LIBRARIES zulSignHelper)
# The Entrust toolkit stand-in and the registry library of the Entrust profile manager.
list(APPEND QVT_INSTALLED_LIBRARIES entkit regkit)
# The Entrust profile manager.
list(APPEND QVT_INSTALLED_LIBRARIES EntProfileDesk)
# qvt_capi registers its providers' catalogue as a server registers its classes.
set(QVT_INSTALLED_SERVERS QVTFF qvt_capi
    VqWBUtil VqSign VqVerf VqEncr VqDecr KQWBUtil KQSign KQVerf KQEncr KQDecr vqcertval QvtTimeStamp
    zulbnr QVTPOLENF zedivaz zulbpsui vqcreds xferlink)
# The web-form client control.
list(APPEND QVT_INSTALLED_SERVERS vqwfqdn)
# The handwritten-signature capture object.
list(APPEND QVT_INSTALLED_SERVERS KqESigCtl)
# The signature-image rendering control.
list(APPEND QVT_INSTALLED_SERVERS KqRndrSg)
# The credential download control.
list(APPEND QVT_INSTALLED_SERVERS VQCREDC)
# The trust check of the client setups the web-form and rendering controls start.
list(APPEND QVT_INSTALLED_LIBRARIES qvt_wintrust)
# The file manager's shell extension, which links the desktop add-in beside it.
list(APPEND QVT_INSTALLED_SERVERS zulshellext)
# The CryptoAPI provider servers load only under security framework 1 or 4 (Sec_Frk): the
# install script registers them only then.
set(QVT_GATED_SERVERS VqWBUtil VqSign VqVerf VqEncr VqDecr)
set(QVT_INSTALLED_PROGRAMS qvt-regsvr qvt-rundll qvt-reg qvt-certutil qvt-script QVTExportCSPInfo
                           crlinst)
list(APPEND QVT_INSTALLED_PROGRAMS qvt-office)
# The file manager's host of the shell extension.
list(APPEND QVT_INSTALLED_PROGRAMS qvt-shell)
# The user's first credential on the software token.
list(APPEND QVT_INSTALLED_PROGRAMS qvt-credential)
# The PDF viewer host: its tables' library and the program.
list(APPEND QVT_INSTALLED_LIBRARIES qvt_pdfhost)
list(APPEND QVT_INSTALLED_PROGRAMS qvt-pdf)
# The web-page host.
list(APPEND QVT_INSTALLED_PROGRAMS qvt-webpage)
# Stampor, the signature-image and credential program, and the shell's folders it reads.
list(APPEND QVT_INSTALLED_LIBRARIES qvt_shell)
list(APPEND QVT_INSTALLED_PROGRAMS Stampor)
# The core settings pages and the configuration manager that shows them.
list(APPEND QVT_INSTALLED_LIBRARIES ZulCore)
list(APPEND QVT_INSTALLED_PROGRAMS ZulConfig)
# The PDF viewer's signature plug-in goes into the host's plug-in folder (below).

# Installed libraries find each other in lib/, programs find them in ../lib.
set_target_properties(${QVT_INSTALLED_LIBRARIES} ${QVT_INSTALLED_SERVERS}
                      PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(${QVT_INSTALLED_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS ${QVT_INSTALLED_LIBRARIES} ${QVT_INSTALLED_SERVERS}
        LIBRARY DESTINATION lib)
install(TARGETS ${QVT_INSTALLED_PROGRAMS} RUNTIME DESTINATION bin)
# The PDF viewer host loads every module of lib/pdfplugins; the plug-in finds the libraries
# it links one folder up.
set_target_properties(zuladbsn PROPERTIES INSTALL_RPATH "$ORIGIN/..")
install(TARGETS zuladbsn LIBRARY DESTINATION lib/pdfplugins)

# The servers' file names, for the install script.
set(_servers "")
foreach(server IN LISTS QVT_INSTALLED_SERVERS)
    string(APPEND _servers "$<TARGET_FILE_NAME:${server}>\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/qvt-servers.list CONTENT "${_servers}")
install(FILES ${CMAKE_BINARY_DIR}/qvt-servers.list DESTINATION share/qvt RENAME servers.list)
set(_gated "")
foreach(server IN LISTS QVT_GATED_SERVERS)
    string(APPEND _gated "$<TARGET_FILE_NAME:${server}>\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/qvt-gated-servers.list CONTENT "${_gated}")
install(FILES ${CMAKE_BINARY_DIR}/qvt-gated-servers.list DESTINATION share/qvt
        RENAME gated-servers.list)

install(PROGRAMS ${PROJECT_SOURCE_DIR}/share/qvt/examples/sign-and-verify.sh
                 ${PROJECT_SOURCE_DIR}/share/qvt/examples/timestamp-and-ocsp.sh
                 ${PROJECT_SOURCE_DIR}/share/qvt/examples/web-form.sh
        DESTINATION share/qvt/examples)
# The sign-enabled form that web-form.sh serves.
install(FILES ${PROJECT_SOURCE_DIR}/share/qvt/examples/web-form.htm DESTINATION share/qvt/examples)
# The policy of timestamp-and-ocsp.sh, made at build time (core/policyapi), and its signer's
# certificate, which the example installs as a trusted root.
install(FILES ${QVT_EXAMPLE_POLICY} ${QVT_EXAMPLE_POLICY_SIGNER} DESTINATION share/qvt/examples)
# The answers of the README's first command run without a person, and of all its commands.
install(FILES ${PROJECT_SOURCE_DIR}/share/qvt/answers/sign-verify.answers
              ${PROJECT_SOURCE_DIR}/share/qvt/answers/readme.answers
        DESTINATION share/qvt/answers)
# The web-form client's templates, copied into the archive beside each signed page.
install(FILES
        ${PROJECT_SOURCE_DIR}/share/qvt/webform/RptPHost.htm
        ${PROJECT_SOURCE_DIR}/share/qvt/webform/RptHost.htm
        ${PROJECT_SOURCE_DIR}/share/qvt/webform/Receipt.htm
        ${PROJECT_SOURCE_DIR}/share/qvt/webform/PReceipt.htm
        ${PROJECT_SOURCE_DIR}/share/qvt/webform/e-Tarvisk.gif
        ${PROJECT_SOURCE_DIR}/share/qvt/webform/PdfPHost.htm
        ${PROJECT_SOURCE_DIR}/share/qvt/webform/PdfHost.htm
        ${PROJECT_SOURCE_DIR}/share/qvt/webform/PdfRcpt.htm
        ${PROJECT_SOURCE_DIR}/share/qvt/webform/PPdfRcpt.htm
        DESTINATION share/qvt/webform)

# The install script, one test a case (the case functions of install_test.sh), each in
# prefixes and system roots of its own, so that they spread over the cores: the longest, a
# handful of installs of sanitizer-built registry and server processes, takes about three
# minutes on a loaded two-core machine.
file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/tests/install_test.sh qvt_install_cases
     REGEX "^case_[a-z_]+\\(\\) {$")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/scripts/tests/install_test.sh)
foreach(line IN LISTS qvt_install_cases)
    string(REGEX REPLACE "^case_([a-z_]+).*" "\\1" install_case "${line}")
    add_test(NAME install_${install_case}
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/tests/install_test.sh ${CMAKE_BINARY_DIR}
                     ${install_case})
    # Started early (see qvt_add_test's COST).
    set_tests_properties(install_${install_case} PROPERTIES COST 30 TIMEOUT 900)
endforeach()

# The example the README shows, run against an installation in a temporary prefix.
add_test(NAME example_sign_and_verify
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/tests/example_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(example_sign_and_verify PROPERTIES COST 40 RESOURCE_LOCK build_install)

# The worked example of time stamps and on-line validation, against an installation in a
# temporary prefix, with its loopback TSA and OCSP responder.
add_test(NAME example_timestamp_and_ocsp
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/tests/timestamp_example_test.sh
                 ${CMAKE_BINARY_DIR})
set_tests_properties(example_timestamp_and_ocsp PROPERTIES COST 40 RESOURCE_LOCK build_install)

# Every command block of the README, as written, in a home of its own without a display, and
# the examples of docs/commands.md marked to run (their answers files played on the dialogs).
add_test(NAME readme_commands
         COMMAND python3 ${PROJECT_SOURCE_DIR}/scripts/tests/readme_test.py ${CMAKE_BINARY_DIR})
set_tests_properties(readme_commands PROPERTIES COST 90 RESOURCE_LOCK build_install)
