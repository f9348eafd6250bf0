# Run by CPack on the staged files of the Debian package, before it packs them.
execute_process(
  # source_date.py lies one folder up, beside the zip's script.
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${CPACK_RBM_SOURCE_DIR}/packaging
          /usr/bin/python3 ${CPACK_RBM_SOURCE_DIR}/packaging/debian/finish_package.py
          --root ${CPACK_TEMPORARY_DIRECTORY} --package ${CPACK_PACKAGE_NAME}
          --version ${CPACK_PACKAGE_VERSION} --maintainer ${CPACK_PACKAGE_CONTACT}
          --source-dir ${CPACK_RBM_SOURCE_DIR}
  COMMAND_ERROR_IS_FATAL ANY)
