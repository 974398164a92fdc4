# The service's layers: each library links only the project's libraries below it, so that, for
# example, the HTTP layer cannot reach a store and no store can reach the site. Included by
# CMakeLists.txt, so that a wrong link fails the configuration.
#   app > site > http and store > support; app > store/local, store/s3, store/postgres > store;
#   app > store/cluster > store/s3 and store/postgres
set(service_support orvanta_service_support)
set(service_stores orvanta_service_store orvanta_service_store_local orvanta_service_store_s3
                   orvanta_service_store_postgres orvanta_service_store_cluster)
set(service_allowed_orvanta_service_support "")
set(service_allowed_orvanta_service_http ${service_support})
set(service_allowed_orvanta_service_store ${service_support})
foreach(backend local s3 postgres)
  set(service_allowed_orvanta_service_store_${backend} orvanta_service_store ${service_support})
endforeach()
set(service_allowed_orvanta_service_store_cluster orvanta_service_store_s3
                                                  orvanta_service_store_postgres
                                                  orvanta_service_store ${service_support})
set(service_allowed_orvanta_service_site orvanta_service_http orvanta_service_store
                                         ${service_support})
set(service_allowed_orvanta_service_app orvanta_service_site orvanta_service_http
                                        ${service_stores} ${service_support})
set(service_allowed_orvanta-service orvanta_service_app ${service_allowed_orvanta_service_app})
set(service_allowed_orvanta_service_testing orvanta_service_app
                                            ${service_allowed_orvanta_service_app})

# Every library of the service that `target` links, directly or not; the client's libraries it
# may use are outside these layers.
function(orvanta_linked_service_targets target out)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${current} ${property})
      if(NOT links)
        continue()
      endif()
      foreach(link IN LISTS links)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        if(NOT TARGET ${link} OR link IN_LIST seen)
          continue()
        endif()
        list(APPEND seen ${link})
        list(APPEND queue ${link})
      endforeach()
    endforeach()
  endwhile()
  list(FILTER seen INCLUDE REGEX "^orvanta(_service|-service)")
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

foreach(layer orvanta_service_support orvanta_service_http orvanta_service_store
              orvanta_service_store_local orvanta_service_store_s3 orvanta_service_store_postgres
              orvanta_service_store_cluster orvanta_service_site orvanta_service_app orvanta-service orvanta_service_testing)
  if(NOT TARGET ${layer})
    message(FATAL_ERROR "the service's layer ${layer} is missing: update ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  orvanta_linked_service_targets(${layer} linked)
  foreach(link IN LISTS linked)
    if(NOT link IN_LIST service_allowed_${layer})
      message(FATAL_ERROR "${layer} -> ${link}: the service's layers link downwards only "
                          "(app > site > http and store > support, app > store backends > store, "
                          "app > store/cluster > store/s3 and store/postgres)")
    endif()
  endforeach()
endforeach()
