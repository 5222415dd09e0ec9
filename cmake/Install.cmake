# `cmake --install` puts the user's command under a prefix as it runs from the
# build tree: morvane-sim and the hosts it starts in bin/, the platform's
# frameworks, the engine and the settings bundle with its entry in lib/ (the
# command finds them at ../lib from its own folder).
install(TARGETS morvane-sim SpringBoardHost PreferencesHost launchd backboardd killall morvane-applist
        RUNTIME DESTINATION bin)
install(TARGETS objc substrate mach Foundation UIKit AnimatedGIF SpringBoard Preferences Morvane
        LIBRARY DESTINATION lib)
install(TARGETS MorvanePrefs LIBRARY DESTINATION lib/MorvanePrefs.bundle)
install(FILES ${MORVANE_PREFS_BUNDLE_DIR}/Info.plist ${MORVANE_PREFS_BUNDLE_DIR}/Logo.png
              ${MORVANE_PREFS_BUNDLE_DIR}/icon.png
        DESTINATION lib/MorvanePrefs.bundle)
install(FILES ${CMAKE_BINARY_DIR}/lib/PreferenceLoader/Morvane.plist DESTINATION lib/PreferenceLoader)
# The bundle's binary sits a folder below the frameworks.
set_target_properties(MorvanePrefs PROPERTIES INSTALL_RPATH "$ORIGIN/..")
