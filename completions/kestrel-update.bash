# bash completion for kestrel-update                       -*- shell-script -*-
# Installed as bash-completion/completions/kestrel-update; bash-completion
# loads it the first time the command is completed.

_kestrel_update()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --dest)
            _filedir -d
            return
            ;;
        --ca-file)
            _filedir
            return
            ;;
        --serial | --service-host | --service-https-port | --service-http-port | \
            --data-host | --dem-md5 | --hdr-md5 | --text-time-limit | \
            --parallel-transfers | --metered-limit | --cache-limit)
            return
            ;;
    esac
    $split && return

    COMPREPLY=($(compgen -W '-h --help --serial --dest --service-host --service-https-port
        --service-http-port --data-host --ca-file --dem-md5 --hdr-md5
        --text-time-limit --parallel-transfers --metered-limit --cache-limit --version' -- "$cur"))
}
complete -F _kestrel_update kestrel-update

# ex: filetype=sh
