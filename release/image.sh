#!/usr/bin/env bash
# The container image, made, signed and pushed here; release/check-image.sh
# checks it as users meet it.
#
#   image_make OUT               (release/run.sh sources this file)
#     OUT/numecho-VERSION-oci.tar  an OCI image layout archive: one image
#                                  index, tagged VERSION, over one image for
#                                  each row of packaging/targets with an
#                                  image platform, each holding that
#                                  target's static binary, the very bytes of
#                                  its tarball, and the licence, and nothing
#                                  else; run as nobody, by number
#     OUT/image/                   with the release key: the signatures of
#                                  the index for the registry's VERSION and
#                                  latest tags, laid out as the lookaside
#                                  store that podman and skopeo read them
#                                  from, and numecho.yaml, a drop-in for
#                                  registries.d, which names where that
#                                  store is published; the key that a
#                                  user's policy requires is
#                                  apt/numecho-archive-keyring.gpg, which
#                                  the README's block checks by its
#                                  fingerprint and adds to the policy in
#                                  force
#   release/image.sh push OUT    the archive to NUMECHO_REGISTRY, as VERSION
#                                and latest, by skopeo, digests unchanged
#
# The layout's files are written here rather than by a build tool, since
# every byte of them must be the same from run to run: each is a short
# JSON document or a sorted tar, and check-image.sh has skopeo and podman
# read them.
#
# The registry holds the image and the publisher's download site the
# signatures, beside apt/ and rpm/: a registry such as Debian's keeps no
# simple signatures itself.

# shellcheck disable=SC2154 # out, src, name: release/run.sh's
# image_platform COLUMNS...: the image of one row, its index entry appended
# to $image_dir/manifests.
image_platform() {
  local arch=$1 platform=$8 layer=$work/image-$1 os cpu variant config manifest diff_id platform_json
  IFS=/ read -r os cpu variant <<<"$platform"
  rm -rf "$layer" && mkdir -p "$layer/usr/bin" "$layer/usr/share/licenses/numecho"
  tar -xzf "$out/$name-linux-$arch.tar.gz" -C "$work" "$name-linux-$arch/numecho"
  mv "$work/$name-linux-$arch/numecho" "$layer/usr/bin/numecho"
  cp "$src/LICENSE" "$layer/usr/share/licenses/numecho/LICENSE"
  chmod -R u=rwX,go=rX "$layer"
  image_tar "$layer.tar" "$layer" usr
  diff_id=sha256:$(sha256sum <"$layer.tar" | cut -d' ' -f1)
  gzip -9n <"$layer.tar" >"$layer.tar.gz"
  platform_json="\"architecture\":\"$cpu\",\"os\":\"$os\"${variant:+,\"variant\":\"$variant\"}"
  printf '{%s,"config":{"User":"65534:65534","Entrypoint":["/usr/bin/numecho"],"WorkingDir":"/","Labels":%s},"created":"%s","history":[{"created":"%s","created_by":"release/image.sh"}],"rootfs":{"type":"layers","diff_ids":["%s"]}}' \
    "$platform_json" "$image_labels" "$image_created" "$image_created" "$diff_id" >"$layer.config"
  config=$(image_blob application/vnd.oci.image.config.v1+json "$layer.config")
  printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":%s,"layers":[%s],"annotations":%s}' \
    "$config" "$(image_blob application/vnd.oci.image.layer.v1.tar+gzip "$layer.tar.gz")" "$image_labels" >"$layer.manifest"
  manifest=$(image_blob application/vnd.oci.image.manifest.v1+json "$layer.manifest")
  printf '%s\n' "${manifest%\}},\"platform\":{$platform_json}}" >>"$image_dir/manifests"
  image_digest "$manifest" >>"$work/image-digests"
  rm -rf "$layer" "$layer".* "${work:?}/$name-linux-$arch"
}

# image_tar ARCHIVE FOLDER MEMBER...: the MEMBERs of FOLDER as ARCHIVE, in
# bytes that depend on nothing but their names and contents: sorted,
# owned by root, at the changelog's time, with pax headers named without
# the process ID that tar would put in them.
image_tar() {
  local archive=$1 folder=$2
  shift 2
  tar --sort=name --format=posix --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
    --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner -C "$folder" -cf "$archive" "$@"
}

# image_blob MEDIATYPE FILE: FILE moved into the layout's blobs, by its
# digest; its descriptor, as JSON.
image_blob() {
  local digest size
  digest=$(sha256sum <"$2" | cut -d' ' -f1)
  size=$(stat -c %s "$2")
  mv "$2" "$image_dir/blobs/sha256/$digest"
  printf '{"mediaType":"%s","digest":"sha256:%s","size":%s}' "$1" "$digest" "$size"
}

# image_digest DESCRIPTOR: its digest.
image_digest() {
  local digest=${1#*\"digest\":\"}
  printf '%s\n' "${digest%%\"*}"
}

# image_signature REFERENCE DIGEST FILE: the simple signature of DIGEST for
# REFERENCE, made with the release key at the release's time, so that it is
# the same bytes from run to run.
image_signature() {
  printf '{"critical":{"identity":{"docker-reference":"%s"},"image":{"docker-manifest-digest":"%s"},"type":"atomic container signature"},"optional":{"creator":"numecho release/image.sh","timestamp":%s}}' \
    "$1" "$2" "$SOURCE_DATE_EPOCH" | sign --sign --compress-level 0 -o "$3"
}

# image_make: the archive and, with the release key, image/, in $out, from
# the static tarballs there and the source in $src, for $registry; the
# rest of release/run.sh's names as it sets them.
# shellcheck disable=SC2154 # release/run.sh's
image_make() {
  local licenses index digest store path
  # The licence as the source's REUSE data names it, one file a licence.
  licenses=$(cd "$src/LICENSES" && ls -- *.txt)
  licenses=${licenses//.txt/}
  licenses=${licenses//$'\n'/ AND }
  image_created=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)
  image_labels=$(printf '{"org.opencontainers.image.created":"%s","org.opencontainers.image.licenses":"%s","org.opencontainers.image.source":"%s","org.opencontainers.image.title":"numecho","org.opencontainers.image.url":"%s","org.opencontainers.image.version":"%s"}' \
    "$image_created" "$licenses" "$repo_url/$name.tar.gz" "$homepage" "$version")
  image_dir=$work/oci
  rm -rf "$image_dir" && mkdir -p "$image_dir/blobs/sha256"
  : >"$image_dir/manifests"
  : >"$work/image-digests"
  each_target image image_platform
  printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[%s],"annotations":%s}' \
    "$(paste -sd, "$image_dir/manifests")" "$image_labels" >"$image_dir/index"
  rm "$image_dir/manifests"
  index=$(image_blob application/vnd.oci.image.index.v1+json "$image_dir/index")
  printf '{"schemaVersion":2,"manifests":[%s]}' "${index%\}},\"annotations\":{\"org.opencontainers.image.ref.name\":\"$version\"}}" >"$image_dir/index.json"
  printf '{"imageLayoutVersion":"1.0.0"}' >"$image_dir/oci-layout"
  chmod -R u=rwX,go=rX "$image_dir"
  image_tar "$out/$name-oci.tar" "$image_dir" oci-layout index.json blobs
  rm -rf "$image_dir"
  [ -n "$key" ] || return 0
  # The lookaside store: REPOSITORY@sha256=DIGEST/signature-N, REPOSITORY
  # being the registry's path without its host.  A pull of one platform
  # asks for the signature of that platform's image, and a copy of all for
  # the index's too, so each has one for either tag.
  image_digest "$index" >>"$work/image-digests"
  path=${registry#*/}
  while read -r digest; do
    store=$out/image/sigstore/$path@${digest/:/=}
    mkdir -p "$store"
    image_signature "$registry:$version" "$digest" "$store/signature-1"
    image_signature "$registry:latest" "$digest" "$store/signature-2"
  done <"$work/image-digests"
  printf 'docker:\n  %s:\n    lookaside: %s/image/sigstore\n' "$registry" "$repo_url" >"$out/image/numecho.yaml"
}

# image_push OUT: the archive in OUT, a release's, to the registry, under
# both tags; the signatures are published with the release's files.
image_push() {
  local out=$1 registry version tag options=()
  version=$(release_version)
  [ -f "$out/numecho-$version-oci.tar" ] || fail "$out holds no numecho-$version-oci.tar: give the folder of a release"
  registry=$(setting NUMECHO_REGISTRY)
  # As podman does, which this skopeo (1.9) does not by itself.
  [ -z "${CONTAINERS_REGISTRIES_CONF:-}" ] || options=(--registries-conf "$CONTAINERS_REGISTRIES_CONF")
  for tag in "$version" latest; do
    skopeo "${options[@]}" copy --quiet --all --preserve-digests "oci-archive:$out/numecho-$version-oci.tar:$version" "docker://$registry:$tag" ||
      fail "the push of numecho:$tag to $registry failed"
    echo "pushed $registry:$tag"
  done
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  . "$(dirname "$0")/lib.sh"
  if [ $# -ne 2 ] || [ "$1" != push ]; then echo "usage: release/image.sh push OUT" >&2; exit 2; fi
  image_push "$2"
fi
