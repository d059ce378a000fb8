# Refreshes the desktop's caches of menu entries and icons under WAVORY_DATA_DIR,
# only where such a cache exists already.
if(EXISTS "${WAVORY_DATA_DIR}/applications/mimeinfo.cache")
  find_program(WAVORY_UPDATE_DESKTOP_DATABASE update-desktop-database)
  if(WAVORY_UPDATE_DESKTOP_DATABASE)
    execute_process(COMMAND "${WAVORY_UPDATE_DESKTOP_DATABASE}" -q "${WAVORY_DATA_DIR}/applications")
  endif()
endif()
if(EXISTS "${WAVORY_DATA_DIR}/icons/hicolor/icon-theme.cache")
  find_program(WAVORY_UPDATE_ICON_CACHE gtk-update-icon-cache)
  if(WAVORY_UPDATE_ICON_CACHE)
    execute_process(COMMAND "${WAVORY_UPDATE_ICON_CACHE}" -q -t -f "${WAVORY_DATA_DIR}/icons/hicolor")
  endif()
endif()
