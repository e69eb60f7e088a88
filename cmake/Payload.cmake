# The payload the build embeds. Supplied files (DUDI_SUPPLIED_PAYLOAD) are
# used as they are; every other blob is a stand-in built from payload/ and
# padded to the manifest's size.

# The provider signature blobs as a C++ fragment, for every build.
function(dudi_payload_signatures tag outdir)
    set(dir ${CMAKE_BINARY_DIR}/generated)
    set(out ${dir}/provider_signatures.inc)
    file(GLOB sig_blobs ${DUDI_ROOT}/payload/blobs/signature*.bin)
    add_custom_command(OUTPUT ${out}
        COMMAND ${DUDI_PYTHON} ${DUDI_ROOT}/payload/build_payload.py --signatures-only
                --out ${dir} "--supplied=${DUDI_SUPPLIED_PAYLOAD}"
        DEPENDS ${DUDI_ROOT}/payload/build_payload.py ${sig_blobs}
        COMMENT "Provider signatures")
    add_custom_target(provider_signatures_${tag} DEPENDS ${out})
    set(${outdir} ${dir} PARENT_SCOPE)
endfunction()
